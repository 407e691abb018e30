#!/bin/sh
# Assembles the R package `quorvant` as a self-contained source directory:
# r/ (the R code, the glue, the help pages, the tests) plus copies of the
# library's sources and public headers that fit() and polychoric_matrix()
# are built from, and a src/Makevars that lists them. R CMD INSTALL, build
# and check work on the result, or on the tarball R CMD build makes of it.
#
#   sh tools/r-package.sh OUTDIR      # writes OUTDIR/quorvant
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: sh tools/r-package.sh OUTDIR}
pkg=$out/quorvant

# Whole folders of src/, so that a file added to one of them is in the
# package with no list to edit: the layers under the library API, the API
# (fit(), src/fit) and the matrix mode's computation (src/matrix). Not
# the files of the command line (src/io, src/formats, src/records).
layers="numerics model minimizer fit matrix"

# cp -p keeps each file's time, so that R CMD INSTALL, which builds in the
# package's src/, finds the objects of an earlier install up to date and
# compiles only what changed.
mkdir -p "$pkg"
rm -rf "$pkg/R" "$pkg/man" "$pkg/tests"
cp -pR "$root/r/." "$pkg/"
mkdir -p "$pkg/src/lib/include/quorvant"
# Each source begins with numerics/fp_contract.h, which turns the
# contraction of a multiplication and an addition into a fused
# multiply-add off: the program's build does it with -ffp-contract=off,
# which R CMD check refuses as not portable. A copy keeps its source's time
# and is rewritten only when its text changes.
for layer in $layers; do
  mkdir -p "$pkg/src/lib/$layer"
  cp -p "$root/src/$layer/"*.h "$pkg/src/lib/$layer/"
  for f in "$root/src/$layer/"*.cpp; do
    copy="$pkg/src/lib/$layer/$(basename "$f")"
    { echo '#include "numerics/fp_contract.h"'; cat "$f"; } > "$copy.new"
    if cmp -s "$copy.new" "$copy" 2>/dev/null; then rm -f "$copy.new"; else mv "$copy.new" "$copy"; fi
    touch -r "$f" "$copy"
  done
done
cp -p "$root/include/quorvant/"*.h "$pkg/src/lib/include/quorvant/"
# make in src/ knows no header a source includes: an object older than the
# newest header is compiled again (one built against an earlier header
# would not match the others).
newest_header=$(find "$pkg/src/lib" -name '*.h' -printf '%T@ %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-)
find "$pkg/src" -name '*.o' ! -newer "$newest_header" -exec rm -f {} +

version=$(sed -n 's/^project(quorvant VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
eigen=$(pkg-config --cflags eigen3 2>/dev/null || echo -I/usr/include/eigen3)

objects="quorvant_r.o"
for layer in $layers; do
  for f in "$root/src/$layer/"*.cpp; do objects="$objects lib/$layer/$(basename "$f" .cpp).o"; done
done

makevars=$(mktemp)
{
  echo "# Written by tools/r-package.sh from the sources of its folders."
  echo "CXX_STD = CXX20"
  echo "# No fused multiply-adds: every source begins with numerics/fp_contract.h,"
  echo "# so that IEEE double arithmetic runs in the written order, as in the"
  echo "# program's build, and every result is the program's to the bit."
  echo "PKG_CPPFLAGS = -Ilib -Ilib/include $eigen -DQUORVANT_VERSION='\"$version\"'"
  echo "PKG_LIBS = -pthread"
  echo "OBJECTS = $objects"
} > "$makevars"
if ! cmp -s "$makevars" "$pkg/src/Makevars" 2>/dev/null; then mv "$makevars" "$pkg/src/Makevars"; else rm -f "$makevars"; fi
sed -i "s/^Version: .*/Version: $version/" "$pkg/DESCRIPTION"
echo "$pkg"
