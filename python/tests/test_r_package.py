"""The Python module against the R package on the same inputs, bit for bit.

Both are clients of one library, so a table's fit and a data set's matrix
(with its asymptotic covariance matrix) must give the same doubles. R
writes them with sprintf("%a"), exact hexadecimal, which float.fromhex
reads back. Runs where the R package is installed in the build tree
(`make test` installs it there, in build/r-lib, when R is present)."""

import os
import shutil
import subprocess

import numpy as np
import pytest

import quorvant
from conftest import BUILD

R_LIB = BUILD / "r-lib"

pytestmark = pytest.mark.skipif(
    shutil.which("Rscript") is None or not (R_LIB / "quorvant").is_dir(),
    reason="the R package is not installed in the build tree (make test installs it where R is present)")


def run_r(code, tmp_path):
    script = tmp_path / "script.R"
    script.write_text("suppressMessages(library(quorvant))\n"
                      "hex <- function(v) cat(paste(ifelse(is.na(v), 'NA', sprintf('%a', v)), collapse = ' '), '\\n')\n"
                      + code)
    env = dict(os.environ, R_LIBS=str(R_LIB))
    done = subprocess.run(["Rscript", str(script)], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    return [[None if w == "NA" else float.fromhex(w) for w in line.split()]
            for line in done.stdout.splitlines() if line.strip()]


TABLE = [[20, 5, 1, 0], [4, 30, 6, 2], [0, 8, 26, 9]]


@pytest.mark.parametrize("method,r_method", [("joint", "joint"), ("two_step", "two.step")])
@pytest.mark.parametrize("model", ["grid", "exact"])
def test_one_table_gives_the_same_doubles(tmp_path, method, r_method, model):
    rows = ", ".join(str(v) for row in TABLE for v in row)
    lines = run_r(f"""
        f <- polychoric(matrix(c({rows}), 3, byrow = TRUE), method = "{r_method}", model = "{model}")
        hex(f$rho); hex(f$se); hex(f$row.cuts); hex(f$col.cuts); hex(f$chisq); hex(as.vector(t(f$expected)))
        hex(f$interval$lower); hex(f$interval$upper)
    """, tmp_path)
    p = quorvant.polychoric(TABLE, method=method, model=model)
    assert lines[0] == [p.rho]
    assert lines[1] == [p.se]
    assert lines[2] == list(p.thresholds[0])
    assert lines[3] == list(p.thresholds[1])
    assert lines[4] == [p.g2]
    assert lines[5] == list(np.asarray(p.expected).ravel())
    assert lines[6] == [p.interval.lower] and lines[7] == [p.interval.upper]


def test_a_matrix_and_its_asymptotic_covariance_give_the_same_doubles(tmp_path):
    rng = np.random.default_rng(20261214)
    factor = rng.normal(size=400)
    codes = {}
    for j in range(4):
        z = 0.7 * factor + 0.7 * rng.normal(size=400)
        c = np.digitize(z, [-0.8, 0.0, 0.9 - 0.1 * j]) + 1
        codes[f"q{j + 1}"] = [None if rng.random() < 0.03 else int(v) for v in c]
    lines_csv = ["q1,q2,q3,q4"] + [",".join("NA" if codes[k][i] is None else str(codes[k][i]) for k in codes)
                                   for i in range(400)]
    (tmp_path / "items.csv").write_text("\n".join(lines_csv) + "\n")
    lines = run_r("""
        d <- read.csv("items.csv")
        m <- polychoric_matrix(d, model = "exact", acov = TRUE)
        hex(as.vector(m$rho)); hex(as.vector(m$se)); hex(as.vector(m$acov)); hex(attr(m$acov, "total"))
    """, tmp_path)
    data = np.array([[np.nan if codes[k][i] is None else codes[k][i] for k in codes] for i in range(400)])
    m = quorvant.polychoric_matrix(data, model="exact", acov=True)
    rho = np.asarray(m.rho, dtype=float)
    se = np.asarray(m.se, dtype=float)
    acov = np.asarray(m.acov, dtype=float)
    assert lines[0] == list(rho.T.ravel())  # R's matrices are column-major
    assert [v for v in lines[1] if v is not None] == [v for v in se.T.ravel() if not np.isnan(v)]
    assert lines[2] == list(acov.T.ravel())
    assert lines[3] == [m.n_obs]
