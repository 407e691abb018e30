#!/usr/bin/env python3
"""Coverage of the confidence intervals of rho near |rho| = 1: the exact
bivariate-normal model beside the 51-point grid.

For each true correlation (0.99 and 0.995) and each set of thresholds
(symmetric and asymmetric, five categories a rater) it draws TABLES samples
of N cases from the bivariate normal, cuts them at the thresholds, fits each
table jointly with both models and reports, per model:

  bias      mean of rho-hat minus the true rho
  no se     share of fits without a standard error (no complete error
            analysis, e.g. rho at its bound)
  wald      share of the fits with a standard error whose interval
            rho-hat +- 1.96 se holds the true rho
  wald all  the same over all fits, a fit without a standard error counted
            as a miss
  wald z    share of the fits with a standard error whose Wald interval on
            Fisher's z scale, tanh(atanh(rho-hat) +- 1.96 se / (1 - rho-hat^2))
            (FitResult::wald_interval), holds the true rho
  profile   share of all fits whose 95% profile-likelihood interval
            (FitResult::rho_interval) holds the true rho (a side flagged at
            the bound holds +-1); a fit with no interval counts as a miss
  no int    share of fits without an interval
  failed    fits that did not converge

The fits run in bench/coverage_driver.cpp (the library's fit(), one table a
line on its standard input). Seeded: the same seed gives the same tables and
the same figures.

    cmake -S . -B build -G Ninja -DQUORVANT_BENCH=ON
    cmake --build build --target quorvant_coverage_driver
    nice /usr/bin/python3 tools/coverage-exact.py --driver build/bench/quorvant_coverage_driver

(/usr/bin/python3: Debian's numpy.) Options: --tables (500), --n (1000),
--seed (20261214), --models (exact,grid), --method (joint|two_step; two-step
fits give the conditional standard error). With 500 tables a coverage near
0.95 carries a Monte Carlo standard error of about 0.01.
"""
import argparse
import math
import subprocess
import sys
import time

import numpy as np

THRESHOLDS = {
    "symmetric": ([-1.5, -0.5, 0.5, 1.5], [-1.5, -0.5, 0.5, 1.5]),
    "asymmetric": ([-2.0, -1.0, 0.0, 0.8], [-1.9, -1.1, 0.1, 0.7]),
}
RHOS = [0.99, 0.995]
MODELS = ["exact", "grid"]
Z95 = 1.959963984540054


def simulate(rng, rho, t1, t2, n):
    """An r x c table of n cases of the bivariate normal cut at t1 and t2."""
    x = rng.standard_normal(n)
    y = rho * x + math.sqrt(1 - rho * rho) * rng.standard_normal(n)
    i = np.searchsorted(t1, x)
    j = np.searchsorted(t2, y)
    table = np.zeros((len(t1) + 1, len(t2) + 1), dtype=int)
    np.add.at(table, (i, j), 1)
    return table


class Driver:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def fit(self, model, method, table):
        r, c = table.shape
        self.proc.stdin.write(f"{model} {method} {r} {c} " + " ".join(str(v) for v in table.ravel()) + "\n")
        self.proc.stdin.flush()
        f = self.proc.stdout.readline().split()
        return {
            "status": f[0], "error_analysis": f[1], "rho": float(f[2]), "se": float(f[3]),
            "lower": float(f[4]), "upper": float(f[5]), "lower_at_bound": f[6] == "1",
            "upper_at_bound": f[7] == "1", "at_boundary": f[8] == "1",
        }

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def summary(fits, rho):
    n = len(fits)
    ok = [f for f in fits if f["status"] == "converged"]
    with_se = [f for f in ok if not math.isnan(f["se"])]
    wald = sum(1 for f in with_se if abs(f["rho"] - rho) <= Z95 * f["se"])
    wald_z = sum(1 for f in with_se
                 if abs(math.atanh(f["rho"]) - math.atanh(rho)) <= Z95 * f["se"] / (1 - f["rho"] ** 2))
    with_int = [f for f in ok if not math.isnan(f["lower"])]
    prof = sum(1 for f in with_int if f["lower"] <= rho <= f["upper"])
    return {
        "bias": float(np.mean([f["rho"] - rho for f in ok])) if ok else float("nan"),
        "rmse": float(np.sqrt(np.mean([(f["rho"] - rho) ** 2 for f in ok]))) if ok else float("nan"),
        "no_se": 1 - len(with_se) / n,
        "wald": wald / len(with_se) if with_se else float("nan"),
        "wald_all": wald / n,
        "wald_z": wald_z / len(with_se) if with_se else float("nan"),
        "profile": prof / n,
        "no_interval": 1 - len(with_int) / n,
        "at_boundary": sum(1 for f in ok if f["at_boundary"]) / n,
        "failed": n - len(ok),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--tables", type=int, default=500)
    ap.add_argument("--n", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=20261214)
    ap.add_argument("--method", default="joint", choices=["joint", "two_step"])
    ap.add_argument("--models", default=",".join(MODELS))
    args = ap.parse_args()

    driver = Driver(args.driver)
    print(f"{args.tables} tables of n = {args.n} per setting, seed {args.seed}, {args.method} fits")
    print(f"{'rho':>6} {'thresholds':<11} {'model':<6} {'bias':>9} {'rmse':>8} {'no se':>6} {'wald':>6} "
          f"{'wald all':>8} {'wald z':>6} {'profile':>7} {'no int':>6} {'at bnd':>6} {'failed':>6} {'sec':>6}")
    for rho in RHOS:
        for name, (t1, t2) in THRESHOLDS.items():
            # One stream per setting, so that a setting's tables do not
            # depend on the others.
            rng = np.random.default_rng([args.seed, int(round(rho * 1000)), len(name)])
            tables = [simulate(rng, rho, t1, t2, args.n) for _ in range(args.tables)]
            for model in args.models.split(","):
                start = time.time()
                fits = [driver.fit(model, args.method, t) for t in tables]
                s = summary(fits, rho)
                print(f"{rho:>6} {name:<11} {model:<6} {s['bias']:>9.2e} {s['rmse']:>8.2e} {s['no_se']:>6.3f} "
                      f"{s['wald']:>6.3f} {s['wald_all']:>8.3f} {s['wald_z']:>6.3f} {s['profile']:>7.3f} {s['no_interval']:>6.3f} "
                      f"{s['at_boundary']:>6.3f} {s['failed']:>6d} {time.time() - start:>6.0f}", flush=True)
    driver.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
