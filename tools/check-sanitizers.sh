#!/bin/sh
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# with the assertions of the index helpers and of the standard library on
# (no NDEBUG): any memory error, undefined operation, leak or out-of-range
# index fails the run. Builds in build-asan (or $BUILD).
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
BUILD=${BUILD:-build-asan}
cmake -S . -B "$BUILD" -G Ninja -DQUORVANT_SANITIZE=address,undefined -DQUORVANT_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_CXX_FLAGS="-D_GLIBCXX_ASSERTIONS"
cmake --build "$BUILD" -j2
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$BUILD" --output-on-failure -j2
