"""Builds the module's C++ half with the project's CMake build (see pyproject.toml).

Everything the build makes goes into one temporary folder, removed when the build ends, so
that a clone is left as it was: no build/ and no zonepix.egg-info in it.
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent


def allowed_processors():
    """The processors this process may run on (its affinity, where the system has one)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


class CMakeBuild(build_ext):
    work = Path()

    def build_extension(self, ext):
        build = self.work / "cmake"
        subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build),
                        "-DCMAKE_BUILD_TYPE=Release", "-DZONEPIX_TESTS=OFF",
                        "-DZONEPIX_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "zonepix_python",
                        "--parallel", str(allowed_processors())], check=True)
        built = next((build / "python" / "zonepix").glob("_zonepix*" + Path(
            self.get_ext_filename("x")).suffix))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


if __name__ == "__main__":
    CMakeBuild.work = Path(tempfile.mkdtemp(prefix="zonepix-build-"))
    atexit.register(shutil.rmtree, CMakeBuild.work, ignore_errors=True)
    setup(ext_modules=[Extension("zonepix._zonepix", sources=[])],
          cmdclass={"build_ext": CMakeBuild},
          options={"build": {"build_base": str(CMakeBuild.work / "build")},
                   "egg_info": {"egg_base": str(CMakeBuild.work)}})
