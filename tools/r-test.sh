#!/bin/sh
# Builds the R package from this checkout, installs it into BUILD/r-lib and
# runs its testthat tests, comparing with the program BUILD/quorvant (and,
# through QUORVANT_SOURCE_DIR, with reference fixtures of the checkout). Exits
# non-zero when the package does not install or a test fails. The package's
# objects stay in BUILD/r-pkg, so a second run compiles only what changed.
#
#   sh tools/r-test.sh BUILD
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: sh tools/r-test.sh BUILD}" && pwd)

sh "$root/tools/r-package.sh" "$build/r-pkg" >/dev/null
mkdir -p "$build/r-lib"
if ! MAKEFLAGS=${MAKEFLAGS:--j2} R CMD INSTALL --no-multiarch -l "$build/r-lib" "$build/r-pkg/quorvant" \
    >"$build/r-install.log" 2>&1; then
  cat "$build/r-install.log"
  echo "r-test: the package did not install (log above)" >&2
  exit 1
fi

QUORVANT_SOURCE_DIR=$root QUORVANT_PROGRAM=$build/quorvant R_LIBS=$build/r-lib${R_LIBS:+:$R_LIBS} Rscript -e '
  options(warn = 1)
  testthat::test_dir(commandArgs(TRUE)[1], package = "quorvant", load_package = "installed",
                     reporter = "summary", stop_on_failure = TRUE)
' "$build/r-pkg/quorvant/tests/testthat"
