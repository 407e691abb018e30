#!/bin/sh
# The worked example of docs/ACOV.md: a two-factor model of ten bfi items
# fitted by lavaan from the matrix and its asymptotic covariance matrix, and
# from the raw data; tools/acov-sem-example.R fails when a printed digit
# differs. Skipped (status 77) without R and lavaan.
#   acov_sem_example.sh PROGRAM SOURCE_DIR
set -e
program=$1
source=$2
Rscript -e 'library(lavaan); library(psych)' >/dev/null 2>&1 || { echo "R with lavaan and psych is not installed"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
Rscript "$source/tools/acov-sem-example.R" --write-data bfi10.csv
"$program" matrix bfi10.csv --acov --model exact --out bfi10
Rscript "$source/tools/acov-sem-example.R" bfi10.csv bfi10
