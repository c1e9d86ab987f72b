"""What the Python tests share: the tool they compare with, and maps made for them."""

import os
import random
import shutil
import subprocess
from pathlib import Path

import pytest

MAP_SIZE = 22_784
SOURCE_DIR = Path(os.environ.get("ZONEPIX_SOURCE_DIR", Path(__file__).resolve().parents[2]))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Marks a test that failed in any phase, so that its folder is kept to look into."""
    outcome = yield
    if outcome.get_result().failed:
        item.zonepix_failed = True


@pytest.fixture
def tmp_path(tmp_path, request):
    """pytest's own folder for the test, removed once the test has passed: pytest would keep
    the folders of each user's last three runs, and the trees of full-detail pictures make one
    run's over a gigabyte."""
    yield tmp_path
    if not getattr(request.node, "zonepix_failed", False):
        shutil.rmtree(tmp_path, ignore_errors=True)


@pytest.fixture(scope="session")
def tool():
    """The built tool, which the module's pictures and messages must match."""
    path = os.environ.get("ZONEPIX_TOOL")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("ZONEPIX_TOOL names no built zonepix (run the tests through ctest)")
    return path


def random_map(seed, size=MAP_SIZE):
    generator = random.Random(seed)
    return generator.randbytes(size)


def few_blocks_map(seed):
    """A map like real ones: a handful of tiles and blocks named again and again."""
    generator = random.Random(seed)
    data = bytearray(random_map(seed))
    for at in range(12_288, 20_480):
        data[at] = generator.randrange(8)
    return bytes(data)


# The table of maps: name, bytes as written to the file. The short and long files are read
# as the tool reads them.
MAPS = {
    "sample": (SOURCE_DIR / "examples" / "coast.MAP").read_bytes(),
    "random": random_map(1),
    "few blocks": few_blocks_map(2),
    "empty": b"",
    "short": random_map(3, 13_000),
    "long": random_map(4, MAP_SIZE + 5_000),
}


def run_tool(tool, folder, name, scale):
    """Runs `zonepix NAME SCALE` in `folder`: (status, standard output, standard error)."""
    done = subprocess.run([tool, name, str(scale)], cwd=folder, capture_output=True)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def tool_picture(tool, folder, name, data, scale):
    """The tool's BMP of the map `data` saved as folder/name, at `scale`."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)
    status, out, err = run_tool(tool, folder, name, scale)
    assert status == 0, err
    picture = folder / (name.split(".")[0] + ".BMP")
    return picture.read_bytes()
