"""The module as a user gets it: installed by cmake --install, or by pip from the sources."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import zonepix
from conftest import MAPS, SOURCE_DIR

CHECK = """
import sys, importlib.metadata, zonepix, zonepix.pillow, zonepix.folder
from PIL import Image
assert importlib.metadata.version("zonepix") == zonepix.__version__, zonepix.__version__
print(zonepix.__file__)
data = sys.stdin.buffer.read()
sys.stdout.write(zonepix.bmp_bytes(zonepix.render(data, 3)).hex())
"""


def run_installed(python, env, cwd):
    done = subprocess.run([python, "-c", CHECK], input=MAPS["sample"], capture_output=True,
                          env=env, cwd=cwd, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    where, picture = done.stdout.decode().split("\n", 1)
    return Path(where), bytes.fromhex(picture)


def clean_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "ZONEPIX"))}
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


def test_cmake_install_puts_a_module_that_imports_from_anywhere(tmp_path):
    build = os.environ.get("ZONEPIX_BUILD_DIR")
    if not build:
        pytest.skip("ZONEPIX_BUILD_DIR names no build (run the tests through ctest)")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    found = list(prefix.glob("lib/python*/site-packages/zonepix/__init__.py"))
    assert len(found) == 1
    env = clean_env()
    env["PYTHONPATH"] = str(found[0].parent.parent)
    (tmp_path / "fresh").mkdir()
    where, picture = run_installed(sys.executable, env, tmp_path / "fresh")
    assert where == found[0]
    assert picture == zonepix.bmp_bytes(zonepix.render(MAPS["sample"], 3))
    site = found[0].parent.parent
    assert (found[0].parent / "py.typed").is_file() and (found[0].parent / "_zonepix.pyi").is_file()

    # pip knows it, and takes it away again, leaving nothing of it.
    shown = subprocess.run([sys.executable, "-m", "pip", "show", "-f", "zonepix"], env=env,
                           capture_output=True, cwd=tmp_path / "fresh")
    if shown.returncode != 0 and b"No module named pip" in shown.stderr:
        pytest.skip("this Python has no pip (Debian: python3-pip)")
    assert shown.returncode == 0, shown.stderr.decode()
    assert b"Version: " + zonepix.__version__.encode() in shown.stdout
    gone = subprocess.run([sys.executable, "-m", "pip", "uninstall", "-y",
                           "--break-system-packages", "zonepix"], env=env, capture_output=True,
                          cwd=tmp_path / "fresh")
    assert gone.returncode == 0, gone.stdout.decode() + gone.stderr.decode()
    assert list(site.iterdir()) == []


def test_pip_installs_it_offline_into_a_virtual_environment(tmp_path):
    try:
        import ensurepip  # noqa: F401
    except ImportError:
        pytest.skip("this Python has no ensurepip to make a virtual environment with pip "
                    "(Debian: python3-venv)")
    if shutil.which("cmake") is None:
        pytest.skip("no cmake on PATH for pip's build")
    clone = tmp_path / "clone"
    shutil.copytree(SOURCE_DIR, clone, symlinks=True, ignore=shutil.ignore_patterns(
        "build", ".git", "*.egg-info", "fuzz-artifacts", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, capture_output=True)
    done = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation",
                           "--no-index", "."], cwd=clone, capture_output=True, env=clean_env(),
                          timeout=900)
    assert done.returncode == 0, done.stdout.decode()[-3000:] + done.stderr.decode()[-3000:]
    # The build left the clone as it was.
    assert not (clone / "build").exists()
    assert list(clone.rglob("*.egg-info")) == []
    (tmp_path / "fresh").mkdir()
    where, picture = run_installed(str(venv / "bin" / "python"), clean_env(), tmp_path / "fresh")
    assert where.is_relative_to(venv)
    assert picture == zonepix.bmp_bytes(zonepix.render(MAPS["sample"], 3))


def test_the_import_fails_where_numpy_is_missing():
    """`import zonepix` is the check the documentation gives: it must need numpy itself."""
    done = subprocess.run([sys.executable, "-c",
                           "import sys; sys.modules['numpy'] = None; import zonepix"],
                          capture_output=True, env=os.environ, timeout=60)
    assert done.returncode != 0
    assert b"ModuleNotFoundError: import of numpy halted" in done.stderr


def test_the_pip_build_runs_as_many_jobs_as_processors_are_allowed():
    if not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2:
        pytest.skip("this process cannot be kept to fewer processors than it has")
    first_two = sorted(os.sched_getaffinity(0))[:2]
    done = subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); "
                           "import setup; print(setup.allowed_processors())", str(SOURCE_DIR)],
                          capture_output=True, env=clean_env(), timeout=60,
                          preexec_fn=lambda: os.sched_setaffinity(0, first_two))
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode().split() == ["2"]
