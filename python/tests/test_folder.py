"""A folder tree converted with dask.distributed on a local cluster of worker processes."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

distributed = pytest.importorskip(
    "dask.distributed", reason="dask.distributed is not installed (Debian: python3-distributed)")

import zonepix  # noqa: E402
import zonepix.folder  # noqa: E402
from conftest import random_map  # noqa: E402

GOOD = ["a.MAP", "sub/b.map", "sub/deeper/with space.Map", "sub/deeper/tab\there.MAP",
        "dotted.dir/c.MAP", "d.old.MAP"]


def make_tree(root):
    for index, name in enumerate(GOOD):
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(random_map(200 + index))
    (root / "folder.MAP").mkdir()            # not a file: not looked at, as by find -type f
    (root / "self.MAP").write_bytes(random_map(301))
    (root / "self.BMP").symlink_to("self.MAP")  # the picture's name leads to the map
    (root / "blocked.MAP").write_bytes(random_map(300))
    (root / "blocked.BMP").mkdir()            # the picture's name is taken by a folder
    (root / "notes.txt").write_bytes(b"not a map")


def tool_tree(tool, root, scale):
    """README's recipe with the tool: each map converted in its own folder."""
    found = subprocess.run(["find", str(root), "-type", "f", "-iname", "*.map", "-print0"],
                           capture_output=True, check=True).stdout
    subprocess.run(["xargs", "-0", "-n", "1", "sh", "-c", 'cd "${2%/*}" && exec "$0" "${2##*/}" "$1"',
                    tool, str(scale)], input=found, capture_output=True)


def pictures(root):
    return {str(p.relative_to(root)): p.read_bytes()
            for p in sorted(root.rglob("*.BMP")) if p.is_file() and not p.is_symlink()}


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", silence_logs=40)
    with distributed.Client(cluster) as client:
        yield client
    cluster.close()


@pytest.mark.parametrize("scale", [1, 5])
def test_a_tree_gets_the_tools_pictures_and_its_failures_are_listed(tool, tmp_path, client,
                                                                     capsys, scale):
    make_tree(tmp_path / "dask")
    make_tree(tmp_path / "tool")
    report = zonepix.folder.convert_folder(tmp_path / "dask", scale=scale, client=client)
    tool_tree(tool, tmp_path / "tool", scale)

    expected = pictures(tmp_path / "tool")
    assert len(expected) == len(GOOD)
    assert pictures(tmp_path / "dask") == expected
    assert sorted(report.converted) == sorted(str(tmp_path / "dask" / n) for n in expected)
    assert sorted(report.failed) == [
        (str(tmp_path / "dask" / "blocked.MAP"),
         f"File can't open: {str(tmp_path / 'dask' / 'blocked.BMP')!r}"),
        (str(tmp_path / "dask" / "self.MAP"),
         f"Picture would overwrite map: {str(tmp_path / 'dask' / 'self.BMP')!r}")]
    # Dask's own progress bar, on standard output.
    assert "100% Completed" in capsys.readouterr().out


def test_the_command_lists_failures_and_fails(tmp_path):
    make_tree(tmp_path)
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", silence_logs=40)
    try:
        scheduler = cluster.scheduler_address
        env = dict(os.environ)
        # A folder named relative to a working folder that the workers do not share.
        done = subprocess.run([sys.executable, "-m", "zonepix.folder", tmp_path.name, "2",
                               "--scheduler", scheduler], capture_output=True, env=env,
                              cwd=tmp_path.parent, timeout=300)
    finally:
        cluster.close()
    assert done.returncode == 1, done.stderr
    errors = done.stderr.decode().splitlines()
    assert (f"{tmp_path / 'blocked.MAP'}: File can't open: {str(tmp_path / 'blocked.BMP')!r}"
            in errors)
    assert (f"{tmp_path / 'self.MAP'}: Picture would overwrite map: "
            f"{str(tmp_path / 'self.BMP')!r}" in errors)
    assert f"{len(GOOD)} converted, 2 failed" in done.stdout.decode()
    assert all((tmp_path / Path(n).parent / (Path(n).name.split(".")[0] + ".BMP")).is_file()
               for n in GOOD)
