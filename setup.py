"""Builds the bmm package's native module with the project's CMake for pip (see pyproject.toml).

The module and the project's shared libraries it links go into the package's folder, the
module finding them through its RUNPATH ($ORIGIN), so the wheel carries all it needs. The build
folder is build/python-wheel (BMM_WHEEL_BUILD_DIR changes it); BMM_WHEEL_JOBS sets how many
compile jobs run (default 4)."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

TOP = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("BMM_WHEEL_BUILD_DIR") or os.path.join(TOP, "build", "python-wheel"))


def project_version() -> str:
    """The version in CMakeLists.txt's project() call, the project's one version."""
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt names no project VERSION")
    return found.group(1)


class CMakeBuild(build_ext):
    """Configures the project with only what the package needs, builds the module's target and
    installs its 'wheel' component into the package folder of the build."""

    def build_extension(self, ext: Extension) -> None:
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("building the bmm package needs cmake (Debian: apt-get install cmake)")
        tree = os.path.join(BUILD, "cmake")
        stage = os.path.join(BUILD, "stage")
        configure = [
            cmake, "-S", TOP, "-B", tree,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBMM_BUILD_TESTS=OFF", "-DBMM_BUILD_TOOLS=ON", "-DBMM_BUILD_PYTHON=ON",
            "-DBMM_INSTALL=OFF", "-DBMM_PYTHON_WHEEL=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja") and not os.path.exists(os.path.join(tree, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        jobs = os.environ.get("BMM_WHEEL_JOBS", "4")
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", tree, "--target", "bmm_python", "-j", jobs], check=True)
        shutil.rmtree(stage, ignore_errors=True)
        subprocess.run([cmake, "--install", tree, "--component", "wheel", "--prefix", stage], check=True)
        # The module under the name setuptools expects, and each library under its soname (the
        # name the module asks for): a wheel holds no symbolic links.
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        folder = os.path.join(stage, "bmm")
        names = os.listdir(folder)
        linked = {os.path.basename(os.path.realpath(os.path.join(folder, n))) for n in names
                  if os.path.islink(os.path.join(folder, n))}
        for name in names:
            source = os.path.join(folder, name)
            if name.startswith("_bmm") and name.endswith(".so"):
                shutil.copy2(source, self.get_ext_fullpath(ext.name))
            elif os.path.islink(source) or name not in linked:
                shutil.copy2(source, os.path.join(target, name), follow_symlinks=True)

if not os.path.exists(os.path.join(TOP, "ctlrsvc")):
    sys.exit("the bmm package builds from the project's source tree (its CMake project is not here)")
os.makedirs(BUILD, exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("bmm._bmm", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "build": {"build_base": os.path.join(BUILD, "setuptools")},
        "egg_info": {"egg_base": BUILD},
    },
)
