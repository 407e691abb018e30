#!/bin/sh
# fit() from several threads at once under ThreadSanitizer: many tables,
# every result compared bit for bit with the single-threaded one, and any
# data race between the fits fails the run; then the asymptotic covariance
# matrix, whose products threads share. Builds only those tests, in
# build-tsan (or $BUILD).
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
BUILD=${BUILD:-build-tsan}
cmake -S . -B "$BUILD" -G Ninja -DQUORVANT_SANITIZE=thread -DQUORVANT_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g"
cmake --build "$BUILD" -j2 --target fit_threads_test matrix_acov_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$BUILD/tests/fit_threads_test"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$BUILD/tests/matrix_acov_test" \
  --gtest_filter=MatrixAcov.ValuesDoNotDependOnTheThreads
