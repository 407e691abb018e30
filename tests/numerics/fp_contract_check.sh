#!/bin/sh
# The header that turns floating-point contraction off holds against a
# compiler told to contract everything on a machine with fused
# multiply-adds: the control source (no header) compiles a * b + c into a
# fused multiply-add, the same source after the header does not.
#   sh fp_contract_check.sh CXX SOURCE_DIR
set -eu
cxx=$1
src=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
body='double kernel(double a, double b, double c) { return a * b + c; }'
echo "$body" > "$dir/plain.cpp"
{ echo '#include "numerics/fp_contract.h"'; echo "$body"; } > "$dir/guarded.cpp"
for f in plain guarded; do
  "$cxx" -std=c++20 -O2 -march=haswell -ffp-contract=fast -I"$src/src" -S -o "$dir/$f.s" "$dir/$f.cpp"
done
if ! grep -q vfmadd "$dir/plain.s"; then echo "the control did not contract: the check proves nothing"; exit 1; fi
if grep -q vfmadd "$dir/guarded.s"; then echo "numerics/fp_contract.h did not stop the contraction"; exit 1; fi
echo "fp_contract.h: 1 passed, 0 failed"
