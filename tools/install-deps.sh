#!/bin/sh
# Installs, with apt-get, whatever this machine lacks. Does nothing when
# everything is present.
#   sh tools/install-deps.sh            what the build, the tests, the
#                                       benchmarks, the Python module and the
#                                       sanitizer and fuzz stages need
#   sh tools/install-deps.sh --program  only what building the program needs
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v ninja >/dev/null 2>&1 || need="$need ninja-build"
command -v g++ >/dev/null 2>&1 || need="$need g++"
[ -f /usr/include/CLI/CLI.hpp ] || need="$need libcli11-dev"
[ -f /usr/include/nlohmann/json.hpp ] || need="$need nlohmann-json3-dev"
# Eigen: eigenvalues and the nearest positive-definite matrix of the matrix mode.
[ -f /usr/include/eigen3/Eigen/Dense ] || need="$need libeigen3-dev"
if [ "$1" != "--program" ]; then
  [ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev googletest"
  [ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
  # Python and Chromium run the browser test of the HTML pages (tests/html).
  command -v python3 >/dev/null 2>&1 || need="$need python3"
  command -v chromium >/dev/null 2>&1 || need="$need chromium"
  # GNU parallel: the matrix mode's test of shards run side by side.
  command -v parallel >/dev/null 2>&1 || need="$need parallel"
  # clang and its sanitizer and libFuzzer runtimes, for tools/fuzz.sh. The
  # runtime package without a version follows the distribution's default
  # clang, so the two always match.
  command -v clang++ >/dev/null 2>&1 || need="$need clang"
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need="$need libclang-rt-dev"
  # The Python module (make python) and its tests: pybind11 and the headers of
  # Debian's Python 3 to build it; numpy, pandas, pytest and dask.distributed
  # for the tests (pandas and distributed are optional for users of the module).
  [ -f /usr/include/pybind11/pybind11.h ] || need="$need pybind11-dev"
  [ -x /usr/bin/python3-config ] || need="$need python3-dev"
  # pip install ./python into a virtual environment, offline, with the
  # machine's build tools (tools/check-pip-install.sh).
  /usr/bin/python3 -c "import ensurepip" >/dev/null 2>&1 || need="$need python3-venv"
  for pkg in pip:python3-pip setuptools:python3-setuptools wheel:python3-wheel; do
    /usr/bin/python3 -c "import ${pkg%%:*}" >/dev/null 2>&1 || need="$need ${pkg#*:}"
  done
  for pkg in numpy:python3-numpy pandas:python3-pandas pytest:python3-pytest distributed:python3-distributed; do
    /usr/bin/python3 -c "import ${pkg%%:*}" >/dev/null 2>&1 || need="$need ${pkg#*:}"
  done
  # R: the R package (make r) and its tests (Rcpp, testthat, jsonlite to
  # read the program's OUTPUT.json), and the R programs the tests and
  # benchmarks compare with (lavaan, psych and its data, polycor, mvtnorm).
  command -v R >/dev/null 2>&1 || need="$need r-base-core"
  for pkg in Rcpp:r-cran-rcpp testthat:r-cran-testthat jsonlite:r-cran-jsonlite lavaan:r-cran-lavaan \
             psych:r-cran-psych polycor:r-cran-polycor mvtnorm:r-cran-mvtnorm; do
    [ -d "/usr/lib/R/site-library/${pkg%%:*}" ] || [ -d "/usr/lib/R/library/${pkg%%:*}" ] || need="$need ${pkg#*:}"
  done
fi
if [ -n "$need" ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  echo "installing:$need"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need
fi
