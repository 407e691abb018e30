#!/usr/bin/env python3
"""Runs two builds of quorvant on the same random tables and reports which
runs differ, byte for byte, in any file, the console, stderr or the exit
status.

    python3 tools/compare-runs.py OLD_BINARY NEW_BINARY [--tables N] [--seed S]

Used to show that a change reaches only the runs it is meant to reach. The
tables are drawn with a fixed seed (reproducible), a mix of:
  normal     counts of a bivariate normal sample, 2 to 10 categories,
             n = 50 to 5,000, rho from -0.95 to 0.95, random thresholds;
  uniform    2 to 5 categories, counts uniform up to 10^k (k = 1 to 6),
             a quarter of the cells 0;
  split      2 x 2 tables near a median split (a threshold start near 0);
  zero       as normal, 2 to 6 categories, n = 50 to 2,000, rho from -0.08
             to 0.08 (only with --zero-weight W > 0; the weights of the
             others are 6, 3 and 1, so W = 0 leaves the draw unchanged);
each run with default start values (joint estimation, one table in five
two-step), and then once more continued from the START.qv the old build
wrote (both builds get the same file). For every run that differs it says
which outputs differ and two facts of the old run: whether its thresholds
ended out of order, and the smallest magnitude of its start values.

With --reach-marker TEXT the old binary is one built with a line of its own
on stderr (TEXT) where a run reaches a point a change concerns; those lines
are left out of the comparison, each run is counted as reaching it or not,
and the runs that changed are set against the runs that reached it. With
--new-warning TEXT, stderr lines of the new build that contain TEXT are
counted apart: a run that differs only by them (and by OUTPUT.json) is
listed as warned, not changed.
"""
import argparse
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

FILES = ["OUTPUT.qv", "STEPIT.OUT", "START.qv", "OUTPUT.json"]


def bivariate_table(rng, ncat, n, rho):
    """Counts of n cases of a bivariate normal sample with correlation rho,
    cut at random thresholds into ncat categories each."""
    cuts = [sorted(rng.gauss(0, 0.8) for _ in range(ncat - 1)) for _ in range(2)]
    counts = [[0] * ncat for _ in range(ncat)]
    for _ in range(n):
        z1 = rng.gauss(0, 1)
        z2 = rho * z1 + math.sqrt(1 - rho * rho) * rng.gauss(0, 1)
        counts[sum(z1 > c for c in cuts[0])][sum(z2 > c for c in cuts[1])] += 1
    return ncat, counts


def normal_table(rng):
    ncat = rng.randint(2, 10)
    n = rng.randint(50, 5000)
    return bivariate_table(rng, ncat, n, rng.uniform(-0.95, 0.95))


def uniform_table(rng):
    ncat = rng.randint(2, 5)
    top = 10 ** rng.randint(1, 6)
    counts = [[0 if rng.random() < 0.25 else rng.randint(1, top) for _ in range(ncat)] for _ in range(ncat)]
    return ncat, counts


def split_table(rng):
    n = rng.choice([100, 1000, 10000, 100000])
    a = n // 2 + rng.randint(-3, 3)
    off = rng.randint(n // 20, n // 3)
    return 2, [[a - off, off], [off + rng.randint(-2, 2), n - a - off]]


def zero_table(rng):
    ncat = rng.randint(2, 6)
    n = rng.randint(50, 2000)
    return bivariate_table(rng, ncat, n, rng.uniform(-0.08, 0.08))


def make_tables(count, seed, zero_weight=0.0):
    rng = random.Random(seed)
    tables = []
    makers = {"normal": normal_table, "uniform": uniform_table, "split": split_table, "zero": zero_table}
    for t in range(count):
        kind = rng.choices(["normal", "uniform", "split", "zero"], weights=[6, 3, 1, zero_weight])[0]
        ncat, counts = makers[kind](rng)
        twostep = rng.random() < 0.2
        tables.append((t, kind, ncat, counts, twostep))
    return tables


def input_text(title, ncat, counts, twostep, istart):
    lines = [title, "20000", "   1" if istart else "   0", "%4d" % ncat, "   1" if twostep else "   0"]
    lines += [" ".join(str(c) for c in row) for row in counts]
    return "\r\n".join(lines) + "\r\n"


def run(binary, directory):
    r = subprocess.run([binary, "--json", directory], capture_output=True)
    out = {"status": r.returncode, "console": r.stdout, "stderr": r.stderr}
    for f in FILES:
        p = os.path.join(directory, f)
        out[f] = open(p, "rb").read() if os.path.exists(p) else None
    return out


def default_start(ncat, counts, twostep):
    """The start vector the program computes: Pearson's r of the category
    numbers (0.002 in its place when |r| <= 1e-6), then, in joint
    estimation, the normal deviates of each rater's cumulative proportions."""
    n = float(sum(sum(r) for r in counts))
    rows = [float(sum(r)) for r in counts]
    cols = [float(sum(counts[i][j] for i in range(ncat))) for j in range(ncat)]
    if n == 0 or min(rows) == 0 or min(cols) == 0:
        return []
    m1 = sum((k + 1) * rows[k] for k in range(ncat)) / n
    m2 = sum((k + 1) * cols[k] for k in range(ncat)) / n
    v1 = sum((k + 1 - m1) ** 2 * rows[k] for k in range(ncat)) / n
    v2 = sum((k + 1 - m2) ** 2 * cols[k] for k in range(ncat)) / n
    c = sum((i + 1 - m1) * counts[i][j] * (j + 1 - m2) for i in range(ncat) for j in range(ncat)) / n
    r = c / math.sqrt(v1 * v2)
    x = [abs(r) if abs(r) > 1e-6 else 0.002]
    if not twostep:
        nd = statistics.NormalDist()
        for marg in (rows, cols):
            cum = 0.0
            for k in range(ncat - 1):
                cum += marg[k]
                x.append(nd.inv_cdf(min(cum / n, math.nextafter(1.0, 0.0))))
    return x


def start_values(text):
    try:
        return [float(line) for line in text.decode().split()]
    except (ValueError, AttributeError):
        return []


def out_of_order(values, ncat):
    if len(values) != 2 * ncat - 1:
        return False
    for r in range(2):
        t = values[1 + r * (ncat - 1): 1 + (r + 1) * (ncat - 1)]
        if any(not (a < b) for a, b in zip(t, t[1:])):
            return True
    return False


def split_stderr(text, marker):
    """The stderr text without the lines that hold the marker, and whether
    there were any."""
    if not marker:
        return text, False
    lines = text.split(b"\n")
    kept = [ln for ln in lines if marker.encode() not in ln]
    return b"\n".join(kept), len(kept) != len(lines)


def compare(old, new, table, work, reach_marker=None, new_warning=None, skip_json=False):
    t, kind, ncat, counts, twostep = table
    results = []
    base = tempfile.mkdtemp(dir=work)
    dirs = {}
    for name in ("old", "new"):
        d = os.path.join(base, name)
        os.mkdir(d)
        with open(os.path.join(d, "INPUT.qv"), "w", newline="") as f:
            f.write(input_text("table %d (%s)" % (t, kind), ncat, counts, twostep, False))
        dirs[name] = d
    a = run(old, dirs["old"])
    b = run(new, dirs["new"])
    # Start values the default run began with: the first evaluation's point is
    # not written, so the old run's START.qv stands for the continued runs.
    results.append(("default", a, b, default_start(ncat, counts, twostep)))
    if a["START.qv"] is not None and a["status"] in (0, 2):
        start = a["START.qv"]
        for name in ("old", "new"):
            d = dirs[name]
            with open(os.path.join(d, "INPUT.qv"), "w", newline="") as f:
                f.write(input_text("table %d (%s), continued" % (t, kind), ncat, counts, twostep, True))
            with open(os.path.join(d, "START.qv"), "wb") as f:
                f.write(start)
        a2 = run(old, dirs["old"])
        b2 = run(new, dirs["new"])
        # Two-step estimation reads rho alone from START.qv.
        values = start_values(start)
        results.append(("continued", a2, b2, values[:1] if twostep else values))
    shutil.rmtree(base)
    report = []
    for mode, x, y, start in results:
        x["stderr"], reached = split_stderr(x["stderr"], reach_marker)
        y["stderr"], warned = split_stderr(y["stderr"], new_warning)
        differ = [k for k in ["status", "console", "stderr"] + FILES
                  if x[k] != y[k] and not (skip_json and k == "OUTPUT.json")]
        # A new warning changes OUTPUT.json too (its "warnings"); a run that
        # differs in nothing else is warned, not changed.
        if warned and set(differ) <= {"OUTPUT.json"}:
            differ = []
        # The smallest magnitude of a start value that is not 0.
        smallest = min((abs(v) for v in (start or []) if v != 0), default=float("nan"))
        report.append({
            "table": t, "kind": kind, "ncat": ncat, "twostep": twostep, "mode": mode, "differ": differ,
            "old_status": x["status"], "new_status": y["status"],
            "crossed": out_of_order(start_values(x["START.qv"]), ncat) if not twostep else False,
            "smallest_start": smallest,
            "reached": reached, "warned": warned,
            "stderr": y["stderr"].decode(errors="replace").strip(),
            "old_stderr": x["stderr"].decode(errors="replace").strip(),
        })
    return report


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--tables", type=int, default=300)
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--only", choices=["default", "continued"], help="list only runs of this mode")
    ap.add_argument("--zero-weight", type=float, default=0.0, help="weight of near-zero tables in the mix")
    ap.add_argument("--reach-marker", help="stderr line of an instrumented old build: the run reached the point")
    ap.add_argument("--new-warning", help="stderr text of a warning the new build adds")
    ap.add_argument("--skip-json", action="store_true",
                    help="leave OUTPUT.json out (its names and fields are not the classic files' contract)")
    ap.add_argument("--tiny", type=float, default=0.0,
                    help="also count the runs with a start value nearer 0 than this (and not 0)")
    args = ap.parse_args()
    tables = make_tables(args.tables, args.seed, args.zero_weight)
    work = tempfile.mkdtemp(prefix="quorvant-compare-")
    try:
        with ThreadPoolExecutor(args.jobs) as pool:
            reports = [r for rs in pool.map(
                lambda t: compare(args.old, args.new, t, work, args.reach_marker, args.new_warning, args.skip_json),
                tables) for r in rs]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for mode in ("default", "continued"):
        runs = [r for r in reports if r["mode"] == mode]
        changed = [r for r in runs if r["differ"]]
        print("%s runs: %d, changed: %d" % (mode, len(runs), len(changed)))
        if args.reach_marker:
            reached = [r for r in runs if r["reached"]]
            print("  reached the marked point: %d, of them changed: %d; changed without reaching it: %d" % (
                len(reached), len([r for r in reached if r["differ"]]),
                len([r for r in changed if not r["reached"]])))
        if args.new_warning:
            print("  with the new warning: %d (changed otherwise: %d)" % (
                len([r for r in runs if r["warned"]]), len([r for r in runs if r["warned"] and r["differ"]])))
        if args.tiny > 0:
            tiny = [r for r in runs if r["smallest_start"] < args.tiny]
            print("  with a start value below %g: %d, of them changed: %d; changed without one: %d" % (
                args.tiny, len(tiny), len([r for r in tiny if r["differ"]]),
                len([r for r in changed if not r["smallest_start"] < args.tiny])))
        if args.only and args.only != mode:
            continue
        for r in changed:
            print("  table %3d %-7s %2d cat%s: %s%s; status %d -> %d; old thresholds %s; smallest start %.3g%s" % (
                r["table"], r["kind"], r["ncat"], " two-step" if r["twostep"] else "", ",".join(r["differ"]),
                " (reached)" if r["reached"] else "",
                r["old_status"], r["new_status"], "crossed" if r["crossed"] else "in order",
                r["smallest_start"], ("; stderr: " + r["stderr"]) if r["stderr"] else ""))
            if r["old_stderr"] != r["stderr"]:
                print("      old stderr: " + (r["old_stderr"] or "(none)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
