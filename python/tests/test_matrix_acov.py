"""polychoric_matrix(acov=True): the asymptotic covariance matrix of
acov.csv of `quorvant matrix --acov`, bit for bit; its labels on both axes;
parts of a split combined from the data; what is refused."""

import csv
import json
import pickle
import subprocess

import numpy as np
import pytest

import quorvant

pd = pytest.importorskip("pandas")

NAMES = ["A1", "A2", "A3", "A4"]
# Each item's thresholds in turn (4, 3, 4 and 2 categories), then the pairs
# in the order of the matrix.
LABELS = ["A1|t1", "A1|t2", "A1|t3", "A2|t1", "A2|t2", "A3|t1", "A3|t2", "A3|t3", "A4|t1",
          "A1~~A2", "A1~~A3", "A1~~A4", "A2~~A3", "A2~~A4", "A3~~A4"]


def synthetic(cases=300, seed=5, missing=0.03):
    """Codes of four items driven by one factor, some responses missing."""
    rng = np.random.default_rng(seed)
    latent = 0.7 * rng.normal(size=(cases, 1)) + 0.7 * rng.normal(size=(cases, 4))
    cuts = [[-0.8, 0.0, 0.7], [-0.5, 0.6], [-1.0, -0.2, 0.5], [0.1]]
    data = np.column_stack([np.searchsorted(c, latent[:, k]) + 1 for k, c in enumerate(cuts)]).astype(float)
    data[rng.random(data.shape) < missing] = np.nan
    return data


def frame(data):
    return pd.DataFrame(data, columns=NAMES)


def write_csv(path, data):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(NAMES)
        for row in data:
            w.writerow(["" if np.isnan(v) else str(int(v)) for v in row])


def same_bits(a, b):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def test_acov_equals_acov_csv_of_the_program(program, tmp_path):
    data = synthetic()
    write_csv(tmp_path / "data.csv", data)
    subprocess.run([str(program), "matrix", "data.csv", "--out", "out", "--acov", "-q"], cwd=tmp_path, check=True,
                   capture_output=True)
    with open(tmp_path / "out" / "acov.csv", newline="") as f:
        rows = list(csv.reader(f))
    doc = json.loads((tmp_path / "out" / "matrix.json").read_text())

    m = quorvant.polychoric_matrix(frame(data), acov=True, jobs=2)
    complete = int((~np.isnan(data).any(axis=1)).sum())
    assert complete < len(data)
    assert rows[0] == [""] + LABELS
    assert [r[0] for r in rows[1:]] == LABELS
    assert m.acov_labels == LABELS
    assert list(m.acov.index) == LABELS and list(m.acov.columns) == LABELS
    assert same_bits(m.acov.to_numpy(), [[float(v) for v in r[1:]] for r in rows[1:]])
    assert (m.missing, m.cases, m.acov_cases, m.n_obs) == ("listwise", complete, complete, complete)
    assert (doc["acov"]["cases"], doc["acov"]["total"], doc["cases"]) == (complete, complete, complete)
    assert m.acov_note == ""
    assert all(n == complete for n in m.pairs["n"])
    # An array in: the same numbers as an array, with the labels beside it.
    a = quorvant.polychoric_matrix(data, acov=True, jobs=1)
    assert isinstance(a.acov, np.ndarray)
    assert a.acov_labels == ["0|t1", "0|t2", "0|t3", "1|t1", "1|t2", "2|t1", "2|t2", "2|t3", "3|t1",
                             "0~~1", "0~~2", "0~~3", "1~~2", "1~~3", "2~~3"]
    assert same_bits(a.acov, m.acov.to_numpy())
    plain = json.loads(json.dumps(m.to_dict()))
    assert plain["acov_labels"] == LABELS and same_bits(plain["acov"], m.acov.to_numpy())


@pytest.mark.parametrize("weighted", [False, True])
def test_parts_combined_from_the_data_equal_one_run(weighted):
    data = frame(synthetic(seed=8))
    weights = np.random.default_rng(3).integers(1, 4, len(data)).astype(float) if weighted else None
    whole = quorvant.polychoric_matrix(data, acov=True, weights=weights, jobs=2)
    shares = quorvant.split_pairs(NAMES, 3)
    parts = [quorvant.polychoric_matrix(data, acov=True, weights=weights, pairs=s, jobs=1) for s in shares]
    assert all(p.acov is None and p.acov_note for p in parts)
    # As a cluster's workers hand them back.
    parts = [pickle.loads(pickle.dumps(p)) for p in parts]
    combined = quorvant.combine_matrices(parts, data=data, weights=weights, jobs=1)
    assert combined.acov_labels == LABELS
    assert same_bits(combined.acov.to_numpy(), whole.acov.to_numpy())
    assert (combined.acov_cases, combined.n_obs) == (whole.acov_cases, whole.n_obs)
    assert same_bits(combined.rho.to_numpy(), whole.rho.to_numpy())
    # Some parts only: the matrix of correlations, no covariance matrix.
    some = quorvant.combine_matrices(parts[:2], data=data, weights=weights)
    assert some.acov is None and "pairs" in some.acov_note


def test_listwise_deletion_without_acov():
    data = synthetic()
    complete = int((~np.isnan(data).any(axis=1)).sum())
    m = quorvant.polychoric_matrix(data, missing="listwise", jobs=1)
    assert (m.missing, m.cases, m.acov, m.acov_note) == ("listwise", complete, None, "")
    assert all(p["n"] == complete for p in m.pairs)
    pairwise = quorvant.polychoric_matrix(data, jobs=1)
    assert (pairwise.missing, pairwise.cases) == ("pairwise", len(data))


@pytest.mark.parametrize("kwargs, message", [
    ({"acov": True, "method": "joint"}, "two-step"),
    ({"acov": True, "missing": "pairwise"}, "listwise"),
    ({"missing": "sideways"}, "missing must be"),
    ({"acov": "yes"}, None),
])
def test_refused_options(kwargs, message):
    error = ValueError if message else TypeError
    with pytest.raises(error, match=message):
        quorvant.polychoric_matrix(synthetic(), jobs=1, **kwargs)


def test_combine_refuses_missing_or_other_data():
    data = frame(synthetic(seed=9))
    shares = quorvant.split_pairs(NAMES, 2)
    parts = [quorvant.polychoric_matrix(data, acov=True, pairs=s, jobs=1) for s in shares]
    with pytest.raises(ValueError, match=r"acov=True: give the data"):
        quorvant.combine_matrices(parts)
    other = data.copy()
    other.iloc[4, 0] = 1.0 if other.iloc[4, 0] != 1.0 else 2.0
    with pytest.raises(ValueError, match="another fingerprint"):
        quorvant.combine_matrices(parts, data=other)
    with pytest.raises(ValueError, match="another fingerprint"):
        quorvant.combine_matrices(parts, data=data, weights=np.full(len(data), 2.0))
    plain = [quorvant.polychoric_matrix(data, pairs=s, jobs=1) for s in shares]
    with pytest.raises(ValueError, match="computed without it"):
        quorvant.combine_matrices(plain, data=data)
