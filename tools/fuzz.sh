#!/bin/sh
# Builds the libFuzzer harnesses of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time, one after
# another on one core, starting from its seed corpus in tests/fuzz/corpus/. A
# finding (crash, hang, leak, sanitizer report or failed check) fails the
# script; its input is left in $BUILD/findings/<harness>/ and belongs, once
# fixed, in tests/fuzz/regressions/<harness>/, which the replay test runs.
#
#   sh tools/fuzz.sh [seconds per harness, default 32] [harness...]
#
# The seven harnesses at 32 s take about four minutes, the bound CI allows.
# The random seed is fixed (FUZZ_SEED, default 1), so that a run from a clean
# clone repeats the same search, up to how far the time lets it go; set
# FUZZ_SEED=0 for a new seed each run when fuzzing longer.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
BUILD=${BUILD:-build-fuzz}
TIME=${1:-32}
SEED=${FUZZ_SEED:-1}
[ $# -gt 0 ] && shift
HARNESSES=${*:-input start writer run cli csv shard}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUORVANT_FUZZ=ON -DQUORVANT_TESTS=OFF \
  -DQUORVANT_BENCH=OFF -DQUORVANT_SANITIZE=address,undefined
targets=""
for harness in $HARNESSES; do targets="$targets fuzz_$harness"; done
cmake --build "$BUILD" -j2 --target $targets
# Absolute paths: fuzz_cli works in a scratch directory of its own (chdir).
BUILD=$(cd "$BUILD" && pwd)
SRC=$(pwd)
status=0
for harness in $HARNESSES; do
  corpus="$BUILD/fuzz-corpus/$harness"
  findings="$BUILD/findings/$harness"
  log="$BUILD/fuzz-$harness.log"
  mkdir -p "$corpus" "$findings"
  case $harness in
    input|start) dict="-dict=$SRC/tests/fuzz/input.dict" ;;
    run|cli) dict="-dict=$SRC/tests/fuzz/$harness.dict" ;;
    *) dict="" ;;
  esac
  # The run harness runs whole estimations: up to a few hundred milliseconds
  # each under the sanitizers.
  if "$BUILD/tests/fuzz/fuzz_$harness" -max_total_time="$TIME" -seed="$SEED" -timeout=20 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$findings/" $dict "$corpus" "$SRC/tests/fuzz/corpus/$harness" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
    echo "fuzz_$harness: no finding in $runs executions (${TIME}s; $cov)"
  else
    echo "fuzz_$harness: FINDING (input in $findings/)"
    tail -n 60 "$log"
    status=1
  fi
done
exit $status
