#!/bin/sh
# Builds the libFuzzer harnesses of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time, starting
# from its seed corpus in tests/fuzz/corpus/. A finding (crash, hang, leak,
# sanitizer report or failed check) fails the script; its input is left in
# $BUILD/findings/<harness>/ and belongs, once fixed, in
# tests/fuzz/regressions/<harness>/, which the replay test runs.
#
#   sh tools/fuzz.sh [seconds per harness, default 60]
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
BUILD=${BUILD:-build-fuzz}
TIME=${1:-60}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUORVANT_FUZZ=ON -DQUORVANT_TESTS=OFF \
  -DQUORVANT_BENCH=OFF -DQUORVANT_SANITIZE=address,undefined
cmake --build "$BUILD" -j2 --target fuzz_input fuzz_start fuzz_writer
status=0
for harness in input start writer; do
  corpus="$BUILD/fuzz-corpus/$harness"
  findings="$BUILD/findings/$harness"
  log="$BUILD/fuzz-$harness.log"
  mkdir -p "$corpus" "$findings"
  dict=""
  [ "$harness" = writer ] || dict="-dict=tests/fuzz/input.dict"
  if "$BUILD/tests/fuzz/fuzz_$harness" -max_total_time="$TIME" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$findings/" $dict "$corpus" "tests/fuzz/corpus/$harness" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$harness: no finding in $runs executions (${TIME}s)"
  else
    echo "fuzz_$harness: FINDING (input in $findings/)"
    tail -n 60 "$log"
    status=1
  fi
done
exit $status
