#!/usr/bin/env python3
"""Renders the HTML pages in headless Chromium and checks them.

The table page is written by the program itself (--html on the three-point
example); the matrix page by the matrix renderer (matrix_page_demo). Each
page must be self-contained (no script, nothing fetched), load without a
console message, and hold its SVG figures with a real size. A screenshot of
each is taken (--screenshots DIR keeps them).
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--hide-scrollbars", "--enable-logging=stderr", "--v=0",
]

# Run inside a copy of the page: measures every SVG after the load and writes
# the figures into the document, which --dump-dom then prints.
PROBE = """<script>
window.__errors = [];
window.addEventListener('error', function (e) { window.__errors.push(String(e.message)); });
window.addEventListener('load', function () {
  var svgs = Array.prototype.map.call(document.querySelectorAll('svg'), function (s) {
    var r = s.getBoundingClientRect();
    return {id: s.id, width: r.width, height: r.height, shapes: s.querySelectorAll('rect, polyline, line, circle').length};
  });
  var rows = function (sel) {
    return Array.prototype.map.call(document.querySelectorAll(sel), function (e) { return e.textContent; });
  };
  var out = {svgs: svgs, titles: document.querySelectorAll('svg title').length, errors: window.__errors,
             bodyWidth: document.body.scrollWidth, about: rows('#about th'), aboutValues: rows('#about td'),
             problems: rows('#problems li'), remarks: rows('#remarks li'), headers: rows('#estimates th')};
  var pre = document.createElement('pre');
  pre.id = '__probe';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
});
</script>
"""


ABOUT_ROWS = ["method", "model", "n", "missing data", "convergence", "standard errors", "interval of rho"]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def chromium(binary, args, profile, timeout=120):
    cmd = [binary] + CHROMIUM_FLAGS + ["--user-data-dir=" + profile] + args
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail("chromium did not finish within %d s: %s" % (timeout, " ".join(cmd)))


def console_lines(stderr):
    return [line for line in stderr.splitlines() if ":CONSOLE(" in line or "Uncaught" in line]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + " is not a PNG")
    return struct.unpack(">II", head[16:24])


def check_page(binary, page, work, window, expect):
    name = os.path.splitext(os.path.basename(page))[0]
    text = open(page, encoding="utf-8").read()
    if "<script" in text.lower():
        fail(name + ": the page holds a script")
    for ref in re.findall(r'(?:src|href)\s*=\s*"([^"]*)"', text) + re.findall(r"url\(([^)]*)\)", text):
        if not ref.startswith("#"):
            fail(name + ": the page refers to " + ref)
    if re.search(r"https?://", text):
        fail(name + ": the page names an address")

    probe_page = os.path.join(work, name + "-probe.html")
    with open(probe_page, "w", encoding="utf-8") as f:
        f.write(text.replace("</body>", PROBE + "</body>"))
    run = chromium(binary, ["--virtual-time-budget=5000", "--window-size=%d,%d" % window, "--dump-dom",
                            "file://" + probe_page], os.path.join(work, "profile-" + name + "-dom"))
    m = re.search(r'<pre id="__probe">(.*?)</pre>', run.stdout, re.S)
    if not m:
        fail(name + ": no probe result in the DOM (chromium status %d)\n%s" % (run.returncode, run.stderr[-2000:]))
    figures = json.loads(m.group(1).replace("&quot;", '"').replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">"))
    if figures["errors"]:
        fail(name + ": errors on the page: " + repr(figures["errors"]))
    svgs = {s["id"]: s for s in figures["svgs"] if s["id"]}
    for sid, min_shapes in expect["svgs"].items():
        if sid not in svgs:
            fail(name + ": no SVG #" + sid)
        s = svgs[sid]
        if not (s["width"] >= 100 and s["height"] >= 100):
            fail(name + ": SVG #%s is %gx%g" % (sid, s["width"], s["height"]))
        if s["shapes"] < min_shapes:
            fail(name + ": SVG #%s has %d shapes, expected at least %d" % (sid, s["shapes"], min_shapes))
    if figures["titles"] < expect["titles"]:
        fail(name + ": %d hover titles, expected at least %d" % (figures["titles"], expect["titles"]))

    # The table under the title says how the figures were reached, in the
    # same rows on both pages; each page shows one interval level.
    if figures["about"][:7] != ABOUT_ROWS:
        fail(name + ": the rows under the title are %r, expected %r first" % (figures["about"], ABOUT_ROWS))
    for row, words in expect.get("about", {}).items():
        value = figures["aboutValues"][figures["about"].index(row)]
        if words not in value:
            fail(name + ": %s is %r, expected it to say %r" % (row, value, words))
    for key in ("problems", "remarks"):
        for words in expect.get(key, []):
            if not any(words in line for line in figures[key]):
                fail(name + ": no line of #%s says %r: %r" % (key, words, figures[key]))
    for words in expect.get("not_problems", []):
        if any(words in line for line in figures["problems"]):
            fail(name + ": a pair with a value is listed among those without one: %r" % words)
    levels = set(re.findall(r"(\d+(?:\.\d+)?)%", " ".join(figures["headers"] + figures["aboutValues"])))
    if len(levels) > 1:
        fail(name + ": the page shows intervals at several levels: %r" % sorted(levels))

    shot = os.path.join(work, name + ".png")
    run = chromium(binary, ["--window-size=%d,%d" % window, "--screenshot=" + shot, "file://" + page],
                   os.path.join(work, "profile-" + name + "-shot"))
    messages = console_lines(run.stderr)
    if messages:
        fail(name + ": console messages:\n" + "\n".join(messages))
    if not os.path.exists(shot):
        fail(name + ": no screenshot (chromium status %d)\n%s" % (run.returncode, run.stderr[-2000:]))
    width, height = png_size(shot)
    if (width, height) != window or os.path.getsize(shot) < 20000:
        fail(name + ": screenshot %dx%d of %d bytes" % (width, height, os.path.getsize(shot)))
    print("ok: %s: %s, %d hover titles, screenshot %dx%d" % (
        name, ", ".join("#%s %gx%g" % (k, v["width"], v["height"]) for k, v in sorted(svgs.items())),
        figures["titles"], width, height))
    return shot


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--matrix-tool", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--chromium", default=shutil.which("chromium") or shutil.which("chromium-browser") or "chromium")
    ap.add_argument("--screenshots", help="directory to keep the screenshots in")
    a = ap.parse_args()
    if not shutil.which(a.chromium) and not os.path.exists(a.chromium):
        fail("chromium is not installed (tools/install-deps.sh installs it)")

    with tempfile.TemporaryDirectory() as work:
        table_dir = os.path.join(work, "table")
        os.mkdir(table_dir)
        shutil.copy(os.path.join(a.source, "examples", "three-point-joint", "INPUT.qv"), table_dir)
        table_page = os.path.join(work, "three-point.html")
        run = subprocess.run([a.program, "-q", "--ci", "0.9", "--html", table_page, table_dir], capture_output=True,
                             timeout=120)
        if run.returncode != 0:
            fail("the program ended with status %d" % run.returncode)
        matrix_page = os.path.join(work, "ten-item-matrix.html")
        if subprocess.run([a.matrix_tool, matrix_page], timeout=60).returncode != 0:
            fail("the matrix renderer failed")

        shots = [
            check_page(a.chromium, table_page, work, (1000, 1400),
                       {"svgs": {"residuals": 9, "profile": 5, }, "titles": 9,
                        "about": {"interval of rho": "90%, profile likelihood", "convergence": "converged",
                                  "n": "(the table's total count)"}}),
            check_page(a.chromium, matrix_page, work, (1000, 1400),
                       {"svgs": {"matrix": 100}, "titles": 100,
                        "about": {"n": "500 cases", "convergence": "7 of 45 pairs converged",
                                  "interval of rho": "90%, profile likelihood, conditional on the two-step",
                                  "smallest eigenvalue": "not positive definite"},
                        "problems": ["appetite x agitation"], "remarks": ["mood x energy: estimated, no standard error"],
                        "not_problems": ["mood x energy"]}),
        ]
        if a.screenshots:
            os.makedirs(a.screenshots, exist_ok=True)
            for s in shots:
                shutil.copy(s, a.screenshots)
    print("pages rendered and checked")


if __name__ == "__main__":
    main()
