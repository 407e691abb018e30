"""Builds the extension _quorvant with the project's CMake build.

The C++ sources, their layers and their compiler flags are the CMake
build's (one place for all of them), so the module pip installs gives the
doubles of the program and of `make python`. setuptools only asks CMake for
the target and puts the shared object into the package.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(quorvant VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DQUORVANT_PYTHON=ON",
                     "-DQUORVANT_PYTHON_EXECUTABLE=" + sys.executable,
                     "-DQUORVANT_TESTS=OFF", "-DQUORVANT_BENCH=OFF"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build), "--target", "quorvant_python", "-j", jobs], check=True)
        built = next((build / "python" / "quorvant").glob("_quorvant*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(version=version(), ext_modules=[CMakeExtension("quorvant._quorvant")], cmdclass={"build_ext": CMakeBuild})
