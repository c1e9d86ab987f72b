"""The module's types: mypy --strict accepts every Python example of the documentation."""

import os
import re
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

# Pillow 9 has no types of its own (Debian has no stubs for it), and dask.distributed 2022's
# Client is not annotated: mypy takes both as untyped, and checks everything else; the Pillow
# plugin's classes are Pillow's own, subclassed.
CONFIG = """
[mypy]
strict = True
[mypy-PIL.*]
ignore_missing_imports = True
[mypy-distributed.*]
follow_imports = skip
[mypy-zonepix.pillow]
disallow_subclassing_any = False
"""


def documentation_examples():
    pages = [SOURCE_DIR / "README.md", *sorted((SOURCE_DIR / "doc").glob("*.md"))]
    for page in pages:
        if page.exists():
            for number, block in enumerate(re.findall(r"```python\n(.*?)```", page.read_text(),
                                                      re.S)):
                yield f"{page.stem}_{number}", block


EXAMPLES = dict(documentation_examples())


def test_the_documentation_has_python_examples():
    assert any("import zonepix" in block for block in EXAMPLES.values())


def mypy(tmp_path, *files, cwd):
    if subprocess.run([sys.executable, "-m", "mypy", "--version"],
                      capture_output=True).returncode != 0:
        pytest.skip(f"{sys.executable} has no mypy (Debian: python3-mypy)")
    (tmp_path / "mypy.ini").write_text(CONFIG)
    done = subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(tmp_path / "mypy.ini"),
                           "--no-incremental", "--cache-dir", os.devnull, *files],
                          capture_output=True, cwd=cwd, env=os.environ, timeout=300)
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()


@pytest.mark.parametrize("name", sorted(EXAMPLES))
def test_mypy_strict_accepts_the_example(tmp_path, name):
    (tmp_path / f"{name}.py").write_text(EXAMPLES[name])
    mypy(tmp_path, f"{name}.py", cwd=tmp_path)


def test_mypy_strict_accepts_the_module_and_the_pillow_plugin(tmp_path):
    mypy(tmp_path, "zonepix/__init__.py", "zonepix/pillow.py", cwd=SOURCE_DIR / "python")
