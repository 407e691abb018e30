#!/usr/bin/env python3
"""Runs the quick starts of README.md exactly as written, then checks the
links of the documentation (check_links.py).

Each quick start is the fenced code block after a line
`<!-- quick-start: KIND -->` in README.md, KIND one of program, matrix,
cpp, python, r. The shell blocks run with `sh -e` in a fresh directory that
holds the checkout's examples/ (the quick starts run from the checkout),
with the build directory first on PATH. The C++ block is compiled against
the build's headers and archives and run. The Python block runs with the
build tree's module (PYTHONPATH=BUILD/python) and the R block with the
package installed in BUILD/r-lib; each is skipped, with a line saying why,
when that is not built.

    readme_quick_starts.py --source SRC --build BUILD --cxx CXX [--cxx-flag FLAG]... [--python PYTHON]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_links  # noqa: E402

KINDS = ("program", "matrix", "cpp", "python", "r")


def quick_starts(readme):
    """{kind: code} for every marked block of the README."""
    blocks = {}
    pattern = re.compile(r"<!-- quick-start: (\w+) -->\n```(\w*)\n(.*?)\n```\n", re.S)
    for kind, _lang, code in pattern.findall(readme):
        if kind in blocks:
            raise SystemExit(f"README.md: two quick starts marked '{kind}'")
        blocks[kind] = code + "\n"
    missing = [k for k in KINDS if k not in blocks]
    if missing:
        raise SystemExit(f"README.md: no quick start marked {', '.join(missing)}")
    return blocks


def run(name, cmd, cwd, env, expect=None):
    print(f"--- {name}: {' '.join(cmd)}", flush=True)
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=600)
    print(p.stdout, end="", flush=True)
    if p.returncode != 0:
        raise SystemExit(f"{name}: exit status {p.returncode}")
    if expect and not re.search(expect, p.stdout):
        raise SystemExit(f"{name}: expected output matching {expect!r}")
    return p.stdout


def workdir(source, parent, name):
    d = Path(parent) / name
    d.mkdir()
    (d / "examples").symlink_to(source / "examples")
    return d


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True, type=Path)
    ap.add_argument("--build", required=True, type=Path)
    ap.add_argument("--cxx", default="c++")
    ap.add_argument("--cxx-flag", action="append", default=[],
                    help="a flag the build's archives need, e.g. -fsanitize=address")
    ap.add_argument("--python", default=sys.executable,
                    help="the interpreter the Python module was built for")
    args = ap.parse_args()
    source, build = args.source.resolve(), args.build.resolve()
    blocks = quick_starts((source / "README.md").read_text(encoding="utf-8"))

    env = dict(os.environ)
    env["PATH"] = f"{build}{os.pathsep}{env.get('PATH', '')}"
    skipped = []
    with tempfile.TemporaryDirectory(prefix="readme-quick-starts-") as tmp:
        # The program on one table, then a batch of the directories beside it.
        d = workdir(source, tmp, "program")
        out = run("program", ["sh", "-e", "-c", blocks["program"]], d, env, r"pair01\s+rho\s+0\.8748")
        for f in ("OUTPUT.qv", "STEPIT.OUT", "START.qv", "OUTPUT.json", "page.html"):
            if not (d / "pair01" / f).is_file():
                raise SystemExit(f"program: no {f} written")

        # The matrix, in shares merged back into the whole run's files.
        d = workdir(source, tmp, "matrix")
        run("matrix", ["sh", "-e", "-c", blocks["matrix"]], d, env, r"the same matrix")
        for f in ("rho.csv", "se.csv", "pairs.csv", "thresholds.csv", "matrix.json"):
            if (d / "results" / f).read_bytes() != (d / "merged" / f).read_bytes():
                raise SystemExit(f"matrix: merged/{f} differs from results/{f}")

        # The C++ program against the build's headers and archives.
        d = workdir(source, tmp, "cpp")
        (d / "main.cpp").write_text(blocks["cpp"])
        archives = sorted(str(a) for a in build.glob("libquorvant_*.a"))
        if not archives:
            raise SystemExit(f"cpp: no libquorvant_*.a in {build}")
        run("cpp (compile)", [args.cxx, "-std=c++20", *args.cxx_flag, f"-I{source / 'include'}", "main.cpp", "-o", "main",
                              "-Wl,--start-group", *archives, "-Wl,--end-group", "-pthread"], d, env)
        run("cpp", ["./main"], d, env, r"rho 0\.8748 \(se 0\.0387\)")

        # Python with the build tree's module.
        if not any((build / "python" / "quorvant").glob("_quorvant*")):
            skipped.append(f"python: the module is not built in {build}/python (cmake -DQUORVANT_PYTHON=ON)")
        elif subprocess.run([args.python, "-c", "import pandas"], capture_output=True).returncode != 0:
            skipped.append("python: pandas, which the quick start reads the CSV file with, is not installed")
        else:
            d = workdir(source, tmp, "python")
            penv = dict(env, PYTHONPATH=f"{build / 'python'}{os.pathsep}{env.get('PYTHONPATH', '')}")
            run("python", [args.python, "-c", blocks["python"]], d, penv, r"0\.874767")

        # R with the package installed in BUILD/r-lib.
        rscript = shutil.which("Rscript")
        if not (build / "r-lib" / "quorvant" / "Meta" / "package.rds").is_file() or not rscript:
            skipped.append(f"r: the package is not installed in {build}/r-lib (make test runs tools/r-test.sh)")
        else:
            d = workdir(source, tmp, "r")
            (d / "quick-start.R").write_text(blocks["r"])
            renv = dict(env, R_LIBS=f"{build / 'r-lib'}{os.pathsep}{env.get('R_LIBS', '')}")
            run("r", [rscript, "quick-start.R"], d, renv, r"rho = 0\.8748")

    faults = check_links.check(source)
    for f in faults:
        print(f"link: {f}")
    for s in skipped:
        print(f"skipped {s}")
    if faults:
        raise SystemExit(f"{len(faults)} broken links")
    print("the quick starts ran as written; every link resolves")


if __name__ == "__main__":
    main()
