"""Builds the Python module for pip (pyproject.toml names setuptools).

The native half is the library compiled with pybind11's helpers: every
source of codec/, the container and lib/vornaki.cpp, as CMake's
vornaki_python_lib holds them. With Debian's python3-setuptools,
python3-wheel and python3-pybind11 nothing is downloaded:

    pip install --no-build-isolation .
"""

from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

# The sources compile in parallel, one per CPU unless VORNAKI_BUILD_JOBS says.
ParallelCompile("VORNAKI_BUILD_JOBS").install()

here = Path(__file__).parent
sources = sorted(str(p.relative_to(here)) for p in (here / "codec").rglob("*.cpp"))
sources += ["lib/container.cpp", "lib/vornaki.cpp", "python/src/native.cpp"]

native = Pybind11Extension(
    "vornaki._native",
    sources,
    include_dirs=["include", "."],
    cxx_std=20,
    # The codec's loops run at -O3, as in every CMake build (doc/performance.md).
    extra_compile_args=["-O3"],
)

setup(
    ext_modules=[native],
    # CMake's build folders are build*; setuptools keeps out of them.
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
)
