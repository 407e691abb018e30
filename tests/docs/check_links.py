#!/usr/bin/env python3
"""Every relative link of README.md, docs/*.md, python/README.md and
r/README.md points to a file that exists, and every #anchor to a heading of
the file it names (GitHub's rule for heading anchors)."""
import re
import sys
from pathlib import Path

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^(```|~~~)")


def prose_lines(text):
    """The lines outside fenced code blocks."""
    fenced = False
    for line in text.splitlines():
        if FENCE.match(line.strip()):
            fenced = not fenced
            continue
        if not fenced:
            yield line


def anchors(path):
    """The anchors GitHub gives the headings of a Markdown file."""
    seen = {}
    result = set()
    for line in prose_lines(path.read_text(encoding="utf-8")):
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", m.group(1))
        slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        result.add(slug if n == 0 else f"{slug}-{n}")
    return result


def check(root):
    files = [root / "README.md", root / "python" / "README.md", root / "r" / "README.md"]
    files += sorted((root / "docs").glob("*.md"))
    faults = []
    for md in files:
        if not md.exists():
            continue
        prose = "\n".join(prose_lines(md.read_text(encoding="utf-8")))
        for target in LINK.findall(prose):
            if re.match(r"^[a-z]+:", target):
                continue  # http:, https:, mailto:
            path, _, anchor = target.partition("#")
            dest = (md.parent / path).resolve() if path else md
            where = f"{md.relative_to(root)}: {target}"
            if not dest.exists():
                faults.append(f"{where}: no file {path}")
            elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
                faults.append(f"{where}: no heading #{anchor} in {dest.relative_to(root)}")
    return faults


if __name__ == "__main__":
    root = Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = check(root)
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)
