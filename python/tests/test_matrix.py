"""quorvant.polychoric_matrix(): the numbers of `quorvant matrix`, bit for bit;
DataFrames in and out; shares of pairs; Ctrl-C; clear errors."""

import csv
import json
import os
import signal
import subprocess
import threading
import time
import warnings

import numpy as np
import pytest

import quorvant


def synthetic(cases, items, seed, missing=0.01, wide_item=False, categories=None):
    """Codes of `items` items driven by one factor, 3 to 6 categories each
    (or `categories`), different code ranges, `missing` of the responses
    missing (NaN)."""
    rng = np.random.default_rng(seed)
    factor = rng.normal(size=(cases, 1))
    latent = 0.7 * factor + 0.7 * rng.normal(size=(cases, items))
    data = np.empty((cases, items))
    for k in range(items):
        cuts = np.sort(rng.normal(0, 0.9, (categories or 3 + k % 4) - 1))
        data[:, k] = np.searchsorted(cuts, latent[:, k]) + (k % 3)  # codes from 0, 1 or 2
    data[rng.random(data.shape) < missing] = np.nan
    if wide_item:
        data[:, -1] = rng.integers(0, 11, cases)  # 11 categories: left out
    return data


def write_csv(path, data, names):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(names)
        for row in data:
            w.writerow(["" if np.isnan(v) else str(int(v)) for v in row])


def run_matrix(program, tmp_path, data, names, *args):
    write_csv(tmp_path / "data.csv", data, names)
    out = tmp_path / "out"
    subprocess.run([str(program), "matrix", str(tmp_path / "data.csv"), "--out", str(out), "-q", *args],
                   check=True, capture_output=True)
    doc = json.loads((out / "matrix.json").read_text())
    with open(out / "pairs.csv", newline="") as f:
        pairs = list(csv.DictReader(f))
    return doc, pairs


def number(text):
    return None if text == "" else float(text)


def square(rows):
    return np.array([[np.nan if v is None else v for v in row] for row in rows], dtype=float)


def same_bits(a, b):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    return a.shape == b.shape and np.array_equal(a.view(np.int64), b.view(np.int64))


def assert_matches_program(m, doc, pairs_csv, name_of=str):
    """`name_of` gives the program's name of an item of `m`."""
    assert [name_of(i) for i in m.items] == [it["name"] for it in doc["items"]]
    assert same_bits(np.asarray(m.rho), square(doc["rho"]))
    assert same_bits(np.asarray(m.se), square(doc["se"]))
    assert m.smallest_eigenvalue == doc["smallest_eigenvalue"]
    for it, item in zip(doc["items"], m.items):
        assert same_bits(m.thresholds[item], it["thresholds"])
        assert m.categories[item].tolist() == it["categories"]
    rows = m.pairs.to_dict("records") if hasattr(m.pairs, "to_dict") else m.pairs
    assert len(rows) == len(pairs_csv) == len(doc["pairs"])
    # The columns of pairs.csv, under the same names in the same order, then the fit.
    assert all(list(row)[:-1] == list(text) and list(row)[-1] == "fit" for row, text in zip(rows, pairs_csv))
    numeric = ["rho", "se", "g2", "df", "p_value", "pearson_x2", "evaluations_search", "evaluations_error_analysis",
               "interval_lower", "interval_upper", "rho_zero_statistic", "rho_zero_p_value", "pearson_x2_p_value"]
    for row, text, full in zip(rows, pairs_csv, doc["pairs"]):
        assert (name_of(row["item1"]), name_of(row["item2"]), row["n"], row["status"]) == (
            text["item1"], text["item2"], int(text["n"]), text["status"])
        for name in numeric:
            value = row[name]
            value = None if value is None or (isinstance(value, float) and np.isnan(value)) else value
            assert value == number(text[name]), name
        assert row["notes"] == text["notes"]
        flag = row["at_boundary"]
        assert ("" if flag is None or flag != flag else str(bool(flag)).lower()) == text["at_boundary"]
        assert (row["se_method"] or "") == text["se_method"] == (full["se_method"] or "")
        if full["fit"] is not None:
            assert row["fit"].evaluations_search == full["fit"]["evaluations_search"]
            assert row["fit"].g2 == full["fit"]["g2"]["statistic"]


@pytest.mark.parametrize("method,args", [("two_step", []), ("joint", ["--joint"])])
def test_matrix_equals_program(program, tmp_path, method, args):
    data = synthetic(400, 7, seed=3, wide_item=True)
    names = [f"q{k + 1}" for k in range(data.shape[1])]
    doc, pairs_csv = run_matrix(program, tmp_path, data, names, *args, "--model", "grid")
    with pytest.warns(UserWarning, match="item '6' has 11 categories"):
        m = quorvant.polychoric_matrix(data, method=method, jobs=2, model="grid")
    assert m.items == [0, 1, 2, 3, 4, 5] and isinstance(m.rho, np.ndarray)
    assert m.left_out == [s.replace("'q7'", "'6'") for s in doc["left_out"]]
    # The items of an array are its column numbers; the program's, names.
    assert_matches_program(m, doc, pairs_csv, name_of=lambda k: names[k])


def test_boundary_pairs_are_flagged_as_in_pairs_csv(program, tmp_path):
    """Pairs at rho = -1 and 1 and one inside, sharing no case: the flag of
    each pair equals the program's, and to_dict() keeps it."""
    def cases(table, a, b):
        rows = []
        for i, counts in enumerate(table):
            for j, n in enumerate(counts):
                row = [np.nan] * 6
                row[a], row[b] = i + 1, j + 1
                rows += [row] * n
        return rows
    data = np.array(cases([[0, 30], [20, 50]], 0, 1) + cases([[40, 10], [0, 50]], 2, 3)
                    + cases([[20, 5, 1], [4, 30, 6], [0, 8, 26]], 4, 5))
    names = ["down1", "down2", "up1", "up2", "mid1", "mid2"]
    doc, pairs_csv = run_matrix(program, tmp_path, data, names)
    m = quorvant.polychoric_matrix(data)
    assert_matches_program(m, doc, pairs_csv, name_of=lambda k: names[k])
    flags = {(r["item1"], r["item2"]): r["at_boundary"] for r in m.pairs if r["fit"] is not None}
    assert flags == {(0, 1): True, (2, 3): True, (4, 5): False}
    assert all(r["at_boundary"] is None for r in m.pairs if r["fit"] is None)
    assert [p["at_boundary"] for p in m.to_dict()["pairs"] if p["fit"] is not None] == [True, True, False]


def test_dataframe_in_dataframes_out(program, tmp_path):
    pd = pytest.importorskip("pandas")
    data = synthetic(300, 5, seed=5, categories=4)
    names = ["anxiety", "mood", "sleep, night", "appetite", "energy"]
    frame = pd.DataFrame(data, columns=names).astype("Int64")  # NA for missing
    doc, pairs_csv = run_matrix(program, tmp_path, data, names, "--smooth", "--ci", "0.9")
    m = quorvant.polychoric_matrix(frame, smooth=True, ci=0.9)
    assert isinstance(m.rho, pd.DataFrame) and list(m.rho.columns) == names and list(m.se.index) == names
    assert isinstance(m.pairs, pd.DataFrame) and list(m.pairs.columns[:5]) == ["item1", "item2", "n", "rho", "se"]
    assert_matches_program(m, doc, pairs_csv)
    assert m.left_out == doc["left_out"] == []
    assert same_bits(m.smoothed.to_numpy(), square(doc.get("rho_smoothed", doc["rho"])))
    json.dumps(m.to_dict())
    # items= selects and orders.
    sub = quorvant.polychoric_matrix(frame, items=["sleep, night", "mood", "energy"])
    assert sub.items == ["sleep, night", "mood", "energy"]
    assert sub.rho.loc["mood", "energy"] == m.rho.loc["mood", "energy"]
    # Items in the other order swap the raters of the table: the estimate
    # agrees to the search's precision, not to the bit.
    assert sub.rho.loc["sleep, night", "mood"] == pytest.approx(m.rho.loc["mood", "sleep, night"], abs=1e-6)


def test_jobs_do_not_change_results():
    data = synthetic(300, 6, seed=11)
    one = quorvant.polychoric_matrix(data, jobs=1, method="joint")
    two = quorvant.polychoric_matrix(data, jobs=3, method="joint")
    assert same_bits(one.rho, two.rho) and same_bits(one.se, two.se)


def test_shares_of_pairs_combine_to_the_whole():
    data = synthetic(300, 6, seed=13, categories=5)
    whole = quorvant.polychoric_matrix(data, jobs=1, smooth=True)
    assert whole.smallest_eigenvalue is not None
    shares = quorvant.split_pairs(whole.items, 3)
    assert sorted(p for s in shares for p in s) == [(i, j) for i in range(6) for j in range(i + 1, 6)]
    parts = [quorvant.polychoric_matrix(data, pairs=s, jobs=1) for s in shares]
    assert not parts[0].complete and parts[0].smallest_eigenvalue is None
    assert np.isnan(parts[0].rho[0, 2]) and parts[0].rho[0, 1] == whole.rho[0, 1]
    combined = quorvant.combine_matrices(parts, smooth=True)
    assert combined.complete
    assert same_bits(combined.rho, whole.rho) and same_bits(combined.se, whole.se)
    assert combined.smallest_eigenvalue == whole.smallest_eigenvalue
    assert same_bits(combined.smoothed, whole.smoothed)
    assert [(p["item1"], p["item2"], p["rho"]) for p in combined.pairs] == \
        [(p["item1"], p["item2"], p["rho"]) for p in whole.pairs]
    with pytest.raises(ValueError, match="in two parts"):
        quorvant.combine_matrices([parts[0], parts[0]])


def test_pairs_by_name_and_with_left_out_items():
    pd = pytest.importorskip("pandas")
    data = synthetic(200, 4, seed=17, wide_item=True)
    frame = pd.DataFrame(data, columns=["a", "b", "c", "wide"])
    with pytest.warns(UserWarning):
        m = quorvant.polychoric_matrix(frame, pairs=[("c", "a"), ("b", "wide")], model="grid")
    assert m.pairs[["item1", "item2"]].values.tolist() == [["a", "c"]]
    with pytest.raises(ValueError, match="unknown item 'z'"):
        quorvant.polychoric_matrix(frame, pairs=[("a", "z")])


def test_pair_notes_for_few_cases_and_dropped_categories():
    data = np.array([[1, 1, 1], [2, 2, np.nan], [3, 3, np.nan], [1, 2, np.nan], [2, 1, 2], [3, 3, np.nan]] * 4,
                    dtype=float)
    data[:4, 0] = 1
    m = quorvant.polychoric_matrix(data, jobs=1)
    status = {(p["item1"], p["item2"]): p for p in m.pairs}
    assert status[(0, 2)]["status"] == "too_few_cases" and np.isnan(m.rho[0, 2])
    assert m.smallest_eigenvalue is None


def test_the_exact_model_keeps_items_the_grid_leaves_out(program, tmp_path):
    data = synthetic(500, 4, seed=23, missing=0.0)
    data[:, 3] = np.clip(data[:, 0] * 4 + np.arange(500) % 6, 0, 11)  # 12 categories, tied to item 0
    names = ["a", "b", "c", "wide"]
    with pytest.warns(UserWarning, match=r"item '3' has 12 categories \(at most 10 with the grid model; the exact "
                                         r"model takes up to 20\); left out of the matrix"):
        grid = quorvant.polychoric_matrix(data, jobs=1, model="grid")
    assert grid.items == [0, 1, 2] and grid.model == "grid"
    doc, pairs_csv = run_matrix(program, tmp_path, data, names)  # both by default exact
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        m = quorvant.polychoric_matrix(data, jobs=2)
    assert m.items == [0, 1, 2, 3] and m.model == "exact" and doc["settings"]["model"] == "exact"
    assert all(p.model == "exact" for p in (row["fit"] for row in m.pairs) if p is not None)
    assert_matches_program(m, doc, pairs_csv, name_of=lambda k: names[k])
    assert m.to_dict()["model"] == "exact" and "model='exact'" in repr(m)
    # Shares of different models are not one matrix.
    shares = quorvant.split_pairs(4, 2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        parts = [quorvant.polychoric_matrix(data, jobs=1, pairs=shares[0], model="exact"),
                 quorvant.polychoric_matrix(data[:, :3], jobs=1, pairs=[(0, 1)], model="grid")]
    with pytest.raises(ValueError, match="different models"):
        quorvant.combine_matrices(parts)


BAD = [
    (np.ones(10), {}, ValueError, "2-dimensional"),
    ([[1, 2], [2, 1.5]], {}, ValueError, r"item 1, case 1: 1.5 is not an integer category code"),
    ([["a", 1], ["b", 2]], {}, TypeError, "must hold numbers; found 'a'"),
    (np.ones((20, 3)), {}, ValueError, "0 usable items"),
    (np.ones((20, 1)), {}, ValueError, "at least 2"),
    (np.tile([[1, 2], [2, 1]], (5, 1)), dict(method="ml"), ValueError, "method must be"),
    (np.tile([[1, 2], [2, 1]], (5, 1)), dict(jobs=0), ValueError, "jobs must be at least 1"),
    (np.tile([[1, 2], [2, 1]], (5, 1)), dict(items=[0, 5]), ValueError, "column numbers 0..1"),
    (np.tile([[1, 2], [2, 1]], (5, 1)), dict(pairs=[(0, 0)]), ValueError, "same item twice"),
    (np.tile([[1, 2], [2, 1]], (5, 1)), dict(pairs=[0, 1]), TypeError, r"\(item, item\) pairs"),
    (np.tile([[1, 2], [2, 1]], (5, 1)), dict(weights=[1, 2]), ValueError, "weights has 2 values for 10 cases"),
    (np.tile([[1, 2], [2, 1]], (5, 1)), dict(weights=[-1] * 10), ValueError, "non-negative"),
    (np.tile([[1, 2], [2, 1]], (5, 1)), dict(model="latent"), ValueError, "model must be 'grid' or 'exact', not 'latent'"),
    (np.tile(np.arange(12), (2, 2)).T, {"model": "grid"}, ValueError,
     "0 usable items; expected at least 2 items with 2 to 10"),
    (np.tile(np.arange(22), (2, 2)).T, {}, ValueError, "0 usable items; expected at least 2 items with 2 to 20"),
    # Beyond what the library takes: once pybind11's raw "incompatible
    # function arguments" with the whole data array in it.
    (np.tile([[1, 2], [2, 1]], (5, 1)), dict(jobs=2**40), ValueError, "jobs must be at most 1024, not 1099511627776"),
    (np.tile([[1, 2], [2, 1]], (5, 1)), dict(max_evaluations=2**40), ValueError, "max_evaluations must be at most"),
    (np.tile([[1, 2], [2, 1]], (5, 1)), dict(min_cases=2**70), ValueError, "min_cases must be at most"),
]


@pytest.mark.parametrize("data,kwargs,error,message", BAD)
def test_bad_data_raise_clear_errors(data, kwargs, error, message):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # items left out
        with pytest.raises(error, match=message):
            quorvant.polychoric_matrix(data, **kwargs)


def test_ctrl_c_stops_a_long_matrix():
    # 1,770 joint fits of tables of up to 9 x 9 over the grid: far more than a minute of
    # work, stopped by SIGINT (as Ctrl-C sends it) half a second in. The
    # bound only tells an interrupted run from one that ran to its end.
    data = synthetic(3000, 60, seed=19, missing=0.0)
    for k in range(data.shape[1]):
        data[:, k] = data[:, k] % 6 + np.arange(data.shape[0]) % 4
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            quorvant.polychoric_matrix(data, method="joint", jobs=2, model="grid")
    finally:
        timer.cancel()
    assert time.monotonic() - start < 10


def test_docstring_examples_of_the_matrix():
    import doctest
    for f in (quorvant.polychoric_matrix, quorvant.split_pairs, quorvant.combine_matrices):
        finder = doctest.DocTestFinder()
        runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
        for test in finder.find(f, globs={}):
            runner.run(test)
        assert runner.failures == 0 and runner.tries > 0, f.__name__


def test_item_thresholds_equal_the_program(program, tmp_path):
    """thresholds="item": the numbers of `quorvant matrix --thresholds item`,
    each item held at its own thresholds in every pair; with complete data
    the same as the pairs' own."""
    data = synthetic(400, 4, seed=8, missing=0.05)
    names = [f"q{k + 1}" for k in range(data.shape[1])]
    doc, pairs_csv = run_matrix(program, tmp_path, data, names, "--thresholds", "item")
    assert doc["settings"]["thresholds"] == "item"
    m = quorvant.polychoric_matrix(data, thresholds="item", jobs=1)
    assert m.threshold_source == "item"
    assert_matches_program(m, doc, pairs_csv, name_of=lambda k: names[k])
    for row in m.pairs:
        assert same_bits(row["fit"].thresholds[0], m.thresholds[row["item1"]])
        assert same_bits(row["fit"].thresholds[1], m.thresholds[row["item2"]])
    pair = quorvant.polychoric_matrix(data, jobs=1)
    assert not same_bits(np.asarray(pair.rho), np.asarray(m.rho))

    complete = synthetic(300, 3, seed=9, missing=0)
    a = quorvant.polychoric_matrix(complete, jobs=1)
    b = quorvant.polychoric_matrix(complete, thresholds="item", jobs=1)
    assert same_bits(np.asarray(a.rho), np.asarray(b.rho))
    assert same_bits(np.asarray(a.se), np.asarray(b.se))
    with pytest.raises(ValueError, match="the parts come from different data or methods"):
        quorvant.combine_matrices([a, b])


@pytest.mark.parametrize("kwargs,message", [
    ({"thresholds": "items"}, 'thresholds must be "pair" or "item", not \'items\''),
    ({"thresholds": "item", "method": "joint"}, 'thresholds="item" is for two-step estimation'),
    ({"missing": "casewise"}, 'missing must be "pairwise", "listwise" or None, not \'casewise\''),
    ({"acov": True, "method": "joint"}, 'two-step estimates: not with method="joint"'),
    ({"acov": True, "missing": "pairwise"}, 'listwise deletion\\): not with missing="pairwise"'),
])
def test_bad_option_combinations(kwargs, message):
    with pytest.raises(ValueError, match=message):
        quorvant.polychoric_matrix(synthetic(50, 3, seed=1), jobs=1, **kwargs)


def _shared_margins(seed):
    """Codes of 3 items, and the same codes with item 2 shifted one case on
    (each item keeps its margins; the pairs with item 2 change)."""
    rng = np.random.default_rng(seed)
    latent = rng.normal(size=(300, 1)) + rng.normal(size=(300, 3))
    codes = np.digitize(latent, [-1, 0, 1]).astype(float)
    shifted = codes.copy()
    shifted[:, 2] = np.roll(codes[:, 2], 1)
    return codes, shifted


def test_combine_refuses_parts_of_other_data():
    codes, shifted = _shared_margins(4)
    shares = quorvant.split_pairs(3, 3)
    parts = [quorvant.polychoric_matrix(codes, pairs=s, jobs=1) for s in shares]
    whole = quorvant.combine_matrices(parts)
    assert whole.complete
    odd = quorvant.polychoric_matrix(shifted, pairs=shares[0], jobs=1)
    with pytest.raises(ValueError, match=r"part 0 \(counted from 0\) was computed from other data or options"):
        quorvant.combine_matrices([odd, parts[1], parts[2]])
    with pytest.raises(ValueError, match="no majority"):
        quorvant.combine_matrices([odd, parts[1]])
    joint = quorvant.polychoric_matrix(codes, pairs=shares[1], jobs=1, max_evaluations=4000)
    with pytest.raises(ValueError, match="part 1 "):
        quorvant.combine_matrices([parts[0], joint, parts[2]])


@pytest.mark.parametrize("field, value, message", [
    ("rho", 5.0, "rho must be a number from -1 to 1"),
    ("se", -1.0, "se must be a finite non-negative number"),
    ("cases", -5, "cases must be a whole number from 0"),
    ("item2", 7, "item2 must be an item above item1"),
])
def test_combine_refuses_values_outside_their_domain(field, value, message):
    codes, _ = _shared_margins(5)
    shares = quorvant.split_pairs(3, 2)
    parts = [quorvant.polychoric_matrix(codes, pairs=s, jobs=1) for s in shares]
    parts[1]._raw["pairs"][0][field] = value
    with pytest.raises(ValueError, match=f"part 1, pair 0: {message}"):
        quorvant.combine_matrices(parts)
