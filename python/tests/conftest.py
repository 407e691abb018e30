"""Test set-up: the package is imported from the build tree (QUORVANT_BUILD_DIR,
by default ./build of the repository), not from an installed copy, so that the
tests always see the code just built."""

import os
import pathlib
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QUORVANT_BUILD_DIR", REPO / "build")).resolve()

sys.path.insert(0, str(BUILD / "python"))


@pytest.fixture(scope="session")
def repo():
    return REPO


@pytest.fixture(scope="session")
def program():
    """The command-line program of the same build."""
    path = BUILD / "quorvant"
    if not path.exists():
        pytest.fail(f"the program {path} is not built (run make build)")
    return path


@pytest.fixture(scope="session")
def fit_probe():
    """The C++ library's fit() of a table, printed exactly (python/tests/fit_probe.cpp)."""
    path = BUILD / "python" / "quorvant_fit_probe"
    if not path.exists():
        pytest.fail(f"{path} is not built (run make python)")
    return path
