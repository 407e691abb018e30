#!/bin/sh
# `pip install ./python` as a Python user runs it: into a fresh virtual
# environment, offline, with the machine's setuptools, wheel and pybind11;
# then the installed module must give the build tree's module's doubles.
# Uses build/pip-venv (or $VENV); the build tree's module must be built
# (make python).
set -e
cd "$(dirname "$0")/.."
VENV=$(pwd)/${VENV:-build/pip-venv}
rm -rf "$VENV"
/usr/bin/python3 -m venv --system-site-packages "$VENV"
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} "$VENV/bin/pip" install --no-build-isolation --no-index \
  --quiet ./python
rm -rf python/build python/quorvant.egg-info
figures='
import json, quorvant
out = []
for table in ([[20, 5, 1], [4, 30, 6], [0, 8, 26]], [[12, 6, 2, 1], [5, 14, 11, 4], [1, 3, 9, 15]]):
    for model in ("grid", "exact"):
        r = quorvant.polychoric(table, model=model)
        out.append([quorvant.__file__.startswith("'"$VENV"'") or None, r.rho, r.se, list(r.interval[1:3])])
print(json.dumps(out))
'
installed=$(cd /tmp && "$VENV/bin/python" -c "$figures")
built=$(PYTHONPATH=build/python /usr/bin/python3 -c "$figures")
echo "installed: $installed"
python3 - "$installed" "$built" <<'PY'
import json, sys
a, b = json.loads(sys.argv[1]), json.loads(sys.argv[2])
assert all(row[0] for row in a), "the virtual environment's module was not the one imported"
assert [row[1:] for row in a] == [row[1:] for row in b], "the installed module's figures differ from the build tree's"
print("pip install: 1 passed, 0 failed")
PY
