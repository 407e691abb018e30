#!/bin/sh
# Installs, with apt-get, whatever this machine lacks. Does nothing when
# everything is present.
#   sh tools/install-deps.sh            what the build, the tests, the
#                                       benchmarks, the sanitizer and fuzz
#                                       stages need
#   sh tools/install-deps.sh --program  only what building the program needs
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v ninja >/dev/null 2>&1 || need="$need ninja-build"
command -v g++ >/dev/null 2>&1 || need="$need g++"
[ -f /usr/include/CLI/CLI.hpp ] || need="$need libcli11-dev"
[ -f /usr/include/nlohmann/json.hpp ] || need="$need nlohmann-json3-dev"
if [ "$1" != "--program" ]; then
  [ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev googletest"
  [ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
  # clang and its sanitizer and libFuzzer runtimes, for tools/fuzz.sh. The
  # runtime package without a version follows the distribution's default
  # clang, so the two always match.
  command -v clang++ >/dev/null 2>&1 || need="$need clang"
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need="$need libclang-rt-dev"
fi
if [ -n "$need" ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  echo "installing:$need"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need
fi
