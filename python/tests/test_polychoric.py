"""quorvant.polychoric(): the same figures as the program and the C++ library,
bit for bit; codes as input; options; clear errors for bad input."""

import doctest
import json
import math
import subprocess
import threading

import numpy as np
import pytest

import quorvant

THREE_POINT = [[20, 5, 1], [4, 30, 6], [0, 8, 26]]


def read_table(path):
    """The counts and settings of an INPUT.qv."""
    lines = path.read_text().splitlines()
    max_evaluations = int(lines[1])
    categories = int(lines[3])
    two_step = int(lines[4]) == 1
    counts = [[float(v) for v in line.split()] for line in lines[5:5 + categories]]
    return np.array(counts), max_evaluations, two_step


def program_json(program, tmp_path, counts, max_evaluations, two_step, title="table"):
    """OUTPUT.json of a run of the program on a square table."""
    k = len(counts)
    rows = "\n".join(" ".join(f"{int(v)}" for v in row) for row in counts)
    (tmp_path / "INPUT.qv").write_text(
        f"{title}\n{max_evaluations}\n   0\n{k:4d}\n{1 if two_step else 0:4d}\n{rows}\n")
    subprocess.run([str(program), "--json", "-q", str(tmp_path)], check=False, capture_output=True)
    return json.loads((tmp_path / "OUTPUT.json").read_text())


def same_bits(a, b):
    """Equal as IEEE doubles (NaN equal to NaN of the same kind)."""
    return np.array_equal(np.asarray(a, dtype=float).view(np.int64), np.asarray(b, dtype=float).view(np.int64))


def assert_matches_program(r, doc):
    est = doc["estimates"]
    assert r.rho == est["rho"]["estimate"]
    # The program prints the search's figures even where the library says
    # the error analysis did not give standard errors.
    complete = r.error_analysis == "complete"
    # Its two-step error is the conditional one, beside the robust se.
    two_step = doc["settings"]["method"] == "two_step"
    assert (r.se_conditional if two_step else r.se) == (est["rho"]["se"] if complete else None)
    assert r.se_method == (None if not complete else "robust" if two_step else "model_based")
    k = doc["settings"]["categories"]
    thresholds = est["thresholds"]
    assert same_bits(r.thresholds[0], [t["estimate"] for t in thresholds if t["rater"] == 1])
    assert same_bits(r.thresholds[1], [t["estimate"] for t in thresholds if t["rater"] == 2])
    assert r.method == doc["settings"]["method"] and r.status == doc["status"]
    assert r.at_boundary is doc["at_boundary"] and r.error_analysis == doc["error_analysis"]
    if doc["settings"]["method"] == "joint" and complete:
        assert same_bits(r.threshold_se[0], [t["se"] for t in thresholds if t["rater"] == 1])
        assert same_bits(r.threshold_se[1], [t["se"] for t in thresholds if t["rater"] == 2])
    else:
        assert r.threshold_se is None
    fit = doc["fit"]
    assert (r.g2, r.df, r.p_value) == (fit["g2"]["statistic"], fit["g2"]["df"], fit["g2"]["p_value"])
    assert (r.pearson_x2, r.pearson_p_value) == (fit["pearson_x2"]["statistic"], fit["pearson_x2"]["p_value"])
    assert r.log_likelihood == fit["log_likelihood"]
    assert r.parameters == fit["parameters"]
    assert r.pearson_r == doc["pearson_r"]
    assert r.independence._asdict() == doc["independence"]
    cells = doc["cells"]
    assert same_bits(r.expected.ravel(), [c["expected"] for c in cells])
    assert same_bits(r.observed.ravel(), [c["observed"] for c in cells])
    assert r.expected.shape == (k, k)
    # The program's error matrix is of |rho|: a negative rho flips the
    # sign of its covariances with the thresholds.
    if complete:
        m = np.array(doc["error_matrix"]["matrix"], dtype=float)
        if r.rho < 0:
            m[0, 1:] = -m[0, 1:]
            m[1:, 0] = -m[1:, 0]
        if two_step:  # the program's is the conditional variance; the library's the robust se squared
            assert m[0, 0] == pytest.approx(r.se_conditional ** 2, rel=1e-15)
            assert r.covariance[0, 0] == pytest.approx(r.se ** 2, rel=1e-15)
        else:
            assert same_bits(r.covariance, m)
    else:
        assert r.covariance is None
    assert r.evaluations_search == doc["convergence"]["search_evaluations"]
    assert r.model == doc["settings"]["model"]
    if r.method == "joint":
        # OUTPUT.json says what se stands for even where there is none.
        assert r.se_method == (doc["estimates"]["rho"]["se_method"] if r.se is not None else None)


@pytest.mark.parametrize("example", ["three-point-joint", "three-point-twostep"])
def test_examples_equal_program_bit_for_bit(repo, program, tmp_path, example):
    counts, max_evaluations, two_step = read_table(repo / "examples" / example / "INPUT.qv")
    doc = program_json(program, tmp_path, counts, max_evaluations, two_step)
    r = quorvant.polychoric(counts, method="two_step" if two_step else "joint", max_evaluations=max_evaluations,
                            model="grid")
    assert r.status == "converged" and r.error_analysis == "complete"
    assert_matches_program(r, doc)


def test_example_equals_start_values_the_program_saves(repo):
    # START.qv holds the estimates with 17 significant digits.
    saved = [float(v) for v in (repo / "examples/three-point-joint/START.qv").read_text().split()]
    r = quorvant.polychoric(THREE_POINT, max_evaluations=2000, model="grid")
    assert [float(f"{v:.16e}") for v in [r.rho, *r.thresholds[0], *r.thresholds[1]]] == saved


def random_table(rng, rows, cols, n, rho):
    """Counts of n cases of a discretised bivariate normal with correlation rho."""
    z = rng.multivariate_normal([0, 0], [[1, rho], [rho, 1]], size=n)
    cut1 = np.sort(rng.normal(0, 0.8, rows - 1))
    cut2 = np.sort(rng.normal(0, 0.8, cols - 1))
    table = np.zeros((rows, cols))
    np.add.at(table, (np.searchsorted(cut1, z[:, 0]), np.searchsorted(cut2, z[:, 1])), 1)
    return table


SQUARE = [
    ("six-point", None), ("ten-point", None),
    ("random-4", (4, 300, 0.6)), ("random-5-negative", (5, 500, -0.45)), ("random-2", (2, 80, 0.3)),
]


@pytest.mark.parametrize("method", ["joint", "twostep"])
@pytest.mark.parametrize("name,shape", SQUARE, ids=[s[0] for s in SQUARE])
def test_square_tables_equal_program(repo, program, tmp_path, name, shape, method):
    if shape is None:
        counts, _, _ = read_table(repo / "examples" / name / "INPUT.qv")
    else:
        k, n, rho = shape
        counts = random_table(np.random.default_rng(k * 1000 + n), k, k, n, rho)
        counts[counts.sum(axis=1) == 0, 0] += 1  # every category used
        counts[0, counts.sum(axis=0) == 0] += 1
    doc = program_json(program, tmp_path, counts, 5000, method == "twostep")
    r = quorvant.polychoric(counts, method=method, model="grid")
    assert r.status == "converged"
    if name == "ten-point":
        # Its joint fit completes its error analysis since the running
        # determinant may range over 1e-300..1e300.
        assert r.error_analysis == "complete"
    assert_matches_program(r, doc)


def probe(fit_probe, counts, method="joint", max_evaluations=5000):
    """The C++ library's result for the table, every double exact."""
    counts = np.asarray(counts, dtype=float)
    text = f"{method} {max_evaluations} {counts.shape[0]} {counts.shape[1]}\n" + \
        " ".join(repr(float(v)) for v in counts.ravel()) + "\n"
    out = subprocess.run([str(fit_probe)], input=text, capture_output=True, text=True, check=True).stdout
    fields = {}
    for line in out.splitlines():
        name, *values = line.split()
        fields[name] = [None if v == "-" else (float.fromhex(v) if "0x" in v else int(v)) for v in values]
    return fields


def assert_matches_library(r, lib):
    assert r.rho == lib["rho"][0]
    assert r.se == lib["se"][0]
    assert same_bits(r.thresholds[0], lib["thresholds1"])
    assert same_bits(r.thresholds[1], lib["thresholds2"])
    if r.threshold_se is not None:
        assert same_bits(r.threshold_se[0], lib["thresholds1_se"])
        assert same_bits(r.threshold_se[1], lib["thresholds2_se"])
    if r.covariance is not None:
        assert same_bits(r.covariance.ravel(), lib["covariance"])
    assert [r.g2, r.df, r.p_value] == lib["g2"]
    assert [r.pearson_x2, r.df, r.pearson_p_value] == lib["pearson_x2"]
    assert r.log_likelihood == lib["log_likelihood"][0]
    assert same_bits(r.expected.ravel(), lib["expected"])
    assert same_bits(r.adjusted_residuals.ravel(), lib["adjusted_residuals"])
    assert [r.evaluations_search, r.evaluations_error_analysis] == lib["evaluations"]


RECTANGULAR = [(3, 5, 400, 0.55), (2, 4, 150, 0.3), (6, 3, 600, -0.5), (10, 4, 900, 0.7)]


@pytest.mark.parametrize("method", ["joint", "twostep"])
@pytest.mark.parametrize("rows,cols,n,rho", RECTANGULAR)
def test_rectangular_tables_equal_library(fit_probe, method, rows, cols, n, rho):
    counts = random_table(np.random.default_rng(rows * 100 + cols), rows, cols, n, rho) + 0.0
    counts[counts.sum(axis=1) == 0, 0] += 1
    counts[0, counts.sum(axis=0) == 0] += 1
    lib = probe(fit_probe, counts, method)
    if lib["status"] == [4]:
        with pytest.raises(ValueError, match="rectangular"):
            quorvant.polychoric(counts, method=method)
        pytest.skip("this build of the library fits square tables only")
    r = quorvant.polychoric(counts, method=method, ci=None)
    assert r.expected.shape == (rows, cols)
    assert_matches_library(r, lib)


def test_codes_give_the_table_of_the_complete_pairs(fit_probe):
    rng = np.random.default_rng(7)
    table = random_table(rng, 4, 4, 250, 0.5)
    x = np.repeat(np.repeat(np.arange(4), 4), table.ravel().astype(int)).astype(float)
    y = np.repeat(np.tile(np.arange(4), 4), table.ravel().astype(int)).astype(float)
    order = rng.permutation(x.size)
    x, y = x[order] * 2 + 1, y[order] - 2  # codes 1,3,5,7 and -2..1
    x[:5] = np.nan  # missing: these cases drop out
    expected_table = np.zeros((4, 4))
    both = ~np.isnan(x)
    np.add.at(expected_table, (((x[both] - 1) / 2).astype(int), (y[both] + 2).astype(int)), 1)
    r = quorvant.polychoric(x=x, y=list(y))
    assert [c.tolist() for c in r.categories] == [[1, 3, 5, 7], [-2, -1, 0, 1]]
    assert np.array_equal(r.observed, expected_table)
    assert_matches_library(r, probe(fit_probe, expected_table))


def test_codes_with_none_and_pandas_missing_values():
    pd = pytest.importorskip("pandas")
    x = [1, 2, None, 3, 3, 2, 1, 1, 2, 3, 3, 2]
    y = [1, 2, 2, None, 3, 2, 1, 2, 2, 3, 2, 3]
    r = quorvant.polychoric(x=x, y=y)
    assert r.n == 10
    s = quorvant.polychoric(x=pd.Series(x, dtype="Int64"), y=pd.Series(y, dtype="float64"))
    assert (s.rho, s.g2) == (r.rho, r.g2)
    t = quorvant.polychoric(pd.crosstab(pd.Series(x), pd.Series(y)))
    assert (t.rho, t.se) == (r.rho, r.se)


def test_options():
    r = quorvant.polychoric(THREE_POINT)
    assert r.method == "joint" and r.converged
    # The profile interval at the default level, around the estimate.
    assert r.interval is not None and r.interval.level == 0.95
    assert -1 <= r.interval.lower < r.rho < r.interval.upper <= 1
    # A fit started at its own estimates ends there.
    again = quorvant.polychoric(THREE_POINT, start=r)
    assert abs(again.rho - r.rho) < 1e-6
    assert quorvant.polychoric(THREE_POINT, start=0.5).converged
    assert quorvant.polychoric(THREE_POINT, start=(0.5, [-0.5, 0.5], [-0.5, 0.5])).converged
    assert quorvant.polychoric(THREE_POINT, method="twostep", start=0.2).converged
    no_se = quorvant.polychoric(THREE_POINT, standard_errors=False)
    assert no_se.se is None and no_se.covariance is None and no_se.rho == r.rho
    assert quorvant.polychoric(THREE_POINT, ci=None).interval is None
    # At the evaluation limit: a result without standard errors.
    short = quorvant.polychoric(THREE_POINT, max_evaluations=3)
    assert (short.status, short.converged, short.se, short.error_analysis) == (
        "limit_in_search", False, None, "not_run")
    assert short.rho_zero_test is None


def test_empty_category_is_dropped_or_refused():
    table = [[20, 0, 5, 1], [0, 0, 0, 0], [4, 0, 30, 6], [1, 0, 8, 26]]
    r = quorvant.polychoric(table)
    assert (r.dropped_rows, r.dropped_cols) == ([1], [1])
    assert r.expected.shape == (3, 3) and "left out" in r.message
    assert np.array_equal(r.observed, [[20, 5, 1], [4, 30, 6], [1, 8, 26]])
    assert r.rho == quorvant.polychoric(r.observed).rho
    with pytest.raises(ValueError, match="category 2 of rater 1 is used by no case"):
        quorvant.polychoric(table, drop_empty=False)


@pytest.mark.parametrize("start", [None, 0.5, -0.5])
def test_correlation_crosses_zero_from_either_start(start):
    # Pearson's r of the category numbers is +0.0499; the polychoric
    # correlation is -0.0143, which the search reaches through zero from a
    # start of either sign, with a standard error.
    table = [[0, 13, 58, 79], [91, 0, 0, 62], [11, 0, 97, 21], [2, 0, 44, 52]]
    r = quorvant.polychoric(table, method="twostep", start=start)
    assert r.pearson_r > 0
    assert r.rho == pytest.approx(-0.0143, abs=5e-4)
    assert r.se is not None and r.se > 0
    assert r.rho_zero_test.statistic >= 0


def test_independent_table_has_zero_and_a_standard_error():
    r = quorvant.polychoric([[25, 25], [25, 25]])
    assert abs(r.rho) < 1e-5
    assert r.se == pytest.approx(np.pi / (2 * np.sqrt(100)), rel=0.01)


def test_perfect_agreement_has_rho_at_bound():
    r = quorvant.polychoric([[30, 0, 0], [0, 25, 0], [0, 0, 40]])
    assert r.error_analysis == "rho_at_bound" and r.se is None


@pytest.mark.parametrize("table,at_boundary,sign", [
    ([[0, 30], [20, 50]], True, -1),
    ([[40, 10], [0, 50]], True, 1),
    (THREE_POINT, False, 1),
])
def test_boundary_flag_equals_program(program, tmp_path, table, at_boundary, sign):
    doc = program_json(program, tmp_path, table, 5000, False)
    r = quorvant.polychoric(table, model="grid")
    assert r.at_boundary is at_boundary and np.sign(r.rho) == sign
    assert (r.error_analysis == "rho_at_bound") is at_boundary
    assert (r.se is None and r.covariance is None and r.threshold_se is None) is at_boundary
    # The interval of a boundary fit reaches the bound on the estimate's side.
    if at_boundary:
        assert (r.interval.upper_at_bound if sign > 0 else r.interval.lower_at_bound)
    assert_matches_program(r, doc)
    assert json.loads(json.dumps(r.to_dict()))["at_boundary"] is at_boundary


def test_result_to_dict_is_plain_json():
    r = quorvant.polychoric(THREE_POINT, method="two_step")
    d = json.loads(json.dumps(r.to_dict()))
    assert d["rho"] == r.rho and d["se"] == r.se and d["threshold_se"] is None
    assert d["expected"] == r.expected.tolist() and d["method"] == "two_step"
    assert d["independence"] == {"statistic": r.independence.statistic, "df": 4, "p_value": r.independence.p_value}
    assert d["independence"]["df"] == 4
    assert "rho=0.87" in repr(r)


BAD = [
    ([1, 2, 3], ValueError, "must be 2-dimensional"),
    ([[[1, 2], [3, 4]]], ValueError, "must be 2-dimensional"),
    ([[1, 2, 3]], ValueError, r"1 x 3; each rater needs 2 to 20 categories"),
    (np.ones((21, 21)), ValueError, r"21 x 21; each rater needs 2 to 20 categories"),
    (np.ones((3, 21)), ValueError, r"3 x 21"),
    ([[1, -2], [3, 4]], ValueError, "row 1, column 2 is negative"),
    ([[1, 2], [float("nan"), 4]], ValueError, "row 2, column 1 is not a finite number"),
    ([[1, 2], [3, float("inf")]], ValueError, "row 2, column 2 is not a finite number"),
    ([["a", "b"], ["c", "d"]], TypeError, "must hold numbers"),
    ([[1, "2"], [3, 4]], TypeError, "must hold numbers"),
    ([[1, 2], [3]], ValueError, "not a rectangular array"),
    ([[True, False], [False, True]], TypeError, "not booleans"),
    ([[0, 0], [0, 0]], ValueError, "used by no case"),
    ("counts", TypeError, "must hold numbers; found 'counts'"),
]


@pytest.mark.parametrize("table,error,message", BAD)
def test_bad_tables_raise_clear_errors(table, error, message):
    with pytest.raises(error, match=message):
        quorvant.polychoric(table)


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(method="ml"), ValueError, "method must be 'joint' or 'two_step'"),
    (dict(method=1), TypeError, "method must be"),
    (dict(max_evaluations=0), ValueError, "max_evaluations must be at least 1"),
    (dict(max_evaluations=2.5), TypeError, "max_evaluations must be an integer"),
    (dict(start=1.5), ValueError, "start value of rho must lie strictly between -1 and 1"),
    (dict(start=(0.5, [0.3, -0.3], [-0.5, 0.5])), ValueError, "start thresholds of rater 1 must increase"),
    (dict(start=(0.5, [0.3], [-0.5, 0.5])), ValueError, "need 2 thresholds for rater 1"),
    (dict(start="0.5"), TypeError, "start must be"),
    (dict(ci=1.5), ValueError, "ci must lie strictly between 0 and 1"),
    (dict(ci="95%"), TypeError, "ci must be a number"),
    (dict(drop_empty="yes"), TypeError, "drop_empty must be True or False"),
    (dict(x=[1, 2]), TypeError, "either a table or x and y"),
    (dict(model="probit"), ValueError, "model must be 'grid' or 'exact', not 'probit'"),
    (dict(model=None), TypeError, "model must be 'grid' or 'exact'"),
    (dict(two_step_se="sandwich"), ValueError, "two_step_se must be 'robust' or 'conditional', not 'sandwich'"),
    (dict(two_step_se="model_based"), ValueError, "two_step_se must be 'robust' or 'conditional'"),
])
def test_bad_options_raise_clear_errors(kwargs, error, message):
    with pytest.raises(error, match=message):
        quorvant.polychoric(THREE_POINT, **kwargs)


@pytest.mark.parametrize("x,y,error,message", [
    ([1, 2, 3], [1, 2], ValueError, "same length"),
    ([[1, 2]], [[1, 2]], ValueError, "1-dimensional"),
    ([1, 2.5, 3], [1, 2, 3], ValueError, r"x\[1\] is 2.5; codes must be integers"),
    ([1, 2, 3], [1, float("inf"), 3], ValueError, r"y\[1\] is inf; codes must be finite"),
    ([1, 1, 1], [1, 2, 3], ValueError, "x has 1 distinct codes"),
    (list(range(21)), [1, 2] * 10 + [1], ValueError, "x has 21 distinct codes"),
    (["a", "b"], [1, 2], TypeError, "x must hold numbers; found 'a'"),
    ([None, None], [1, 2], ValueError, "no case has both"),
])
def test_bad_codes_raise_clear_errors(x, y, error, message):
    with pytest.raises(error, match=message):
        quorvant.polychoric(x=x, y=y)


def test_each_model_takes_its_own_number_of_categories():
    assert (quorvant.max_categories(), quorvant.max_categories("grid"), quorvant.max_categories("exact")) == (20, 10, 20)
    assert (quorvant.MAX_GRID_CATEGORIES, quorvant.MAX_CATEGORIES) == (10, 20)
    with pytest.raises(ValueError, match="model must be 'grid' or 'exact'"):
        quorvant.max_categories("latent")
    with pytest.raises(ValueError, match=r'11 x 11; each rater needs 2 to 10 categories with the grid model '
                                         r'\(model="exact" takes up to 20\)'):
        quorvant.polychoric(np.ones((11, 11)), model="grid")
    assert quorvant.polychoric(np.ones((11, 11))).model == "exact"  # the default takes it
    with pytest.raises(ValueError, match="21 x 21; each rater needs 2 to 20 categories$"):
        quorvant.polychoric(np.ones((21, 21)))
    with pytest.raises(ValueError, match=r'x has 11 distinct codes .* 2 to 10 categories with the grid model '
                                         r'\(model="exact" takes up to 20\)'):
        quorvant.polychoric(x=list(range(11)), y=[1, 2] * 5 + [1], model="grid")


def test_grid_results_say_what_they_hold():
    joint = quorvant.polychoric(THREE_POINT, max_evaluations=2000, model="grid")
    assert (joint.model, joint.se_method, joint.se_conditional) == ("grid", "model_based", None)
    conditional = quorvant.polychoric(THREE_POINT, method="two_step", two_step_se="conditional", model="grid")
    assert (conditional.model, conditional.se_method) == ("grid", "conditional")
    assert conditional.se_conditional == conditional.se
    # Whatever kind se is, the conditional one stands beside it.
    two_step = quorvant.polychoric(THREE_POINT, method="two_step", model="grid")
    assert two_step.se_method in ("robust", "conditional")
    assert two_step.se_conditional == conditional.se
    d = joint.to_dict()
    assert (d["model"], d["se_method"], d["se_conditional"]) == ("grid", "model_based", None)
    assert "model='grid'" in repr(joint)


def latent_table(rows, cols, rho, n, seed):
    """Counts of n cases of a bivariate normal with correlation rho, cut into
    rows x cols categories at equal-probability thresholds."""
    rng = np.random.default_rng(seed)
    z = rng.multivariate_normal([0, 0], [[1, rho], [rho, 1]], size=n)
    a = np.searchsorted(np.quantile(z[:, 0], np.linspace(0, 1, rows + 1)[1:-1]), z[:, 0])
    b = np.searchsorted(np.quantile(z[:, 1], np.linspace(0, 1, cols + 1)[1:-1]), z[:, 1])
    table = np.zeros((rows, cols))
    np.add.at(table, (a, b), 1.0)
    return table


@pytest.mark.parametrize("method,se_method", [("joint", "model_based"), ("two_step", "conditional")])
def test_the_exact_model_fits_tables_the_grid_cannot(method, se_method):
    table = latent_table(12, 14, 0.6, 4000, seed=5)
    r = quorvant.polychoric(table, model="exact", method=method, two_step_se="conditional")
    assert r.status == "converged", r.message
    assert (r.model, r.method, r.se_method) == ("exact", method, se_method)
    assert r.observed.shape == (12, 14) and len(r.thresholds[0]) == 11 and len(r.thresholds[1]) == 13
    assert abs(r.rho - 0.6) < 0.05 and 0 < r.se < 0.05
    # Two columns of codes take the exact model's 20 categories as well.
    rng = np.random.default_rng(6)
    x = rng.integers(0, 15, 600)
    y = np.clip(x + rng.integers(-2, 3, 600), 0, 14)
    codes = quorvant.polychoric(x=x, y=y, model="exact")
    assert codes.model == "exact" and codes.categories[0].size == 15


def test_missing_arguments():
    with pytest.raises(TypeError, match="needs a table of counts, or both x= and y="):
        quorvant.polychoric(x=[1, 2])


def test_threads_give_the_same_results():
    tables = [random_table(np.random.default_rng(s), 5, 5, 400, 0.5) + 1 for s in range(6)]
    alone = [quorvant.polychoric(t) for t in tables]
    together = [None] * len(tables)

    def work(i):
        together[i] = quorvant.polychoric(tables[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(tables))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(alone, together):
        assert (a.rho, a.se, a.g2) == (b.rho, b.se, b.g2)


def test_docstring_examples():
    failures, tried = doctest.testmod(quorvant, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried > 0 and failures == 0


def test_help_is_useful_on_its_own():
    text = quorvant.polychoric.__doc__
    for word in ("Parameters", "Returns", "Raises", "Examples", "method", "x, y", "max_evaluations"):
        assert word in text


def test_method_spellings_select_the_same_method():
    # The method under each of its spellings gives the same values.
    results = [quorvant.polychoric(THREE_POINT, method=m) for m in ("two_step", "twostep", "two-step", "TwoStep")]
    assert {r.method for r in results} == {"two_step"}
    assert len({(r.rho, r.se, r.g2) for r in results}) == 1
    assert results[0].independence.statistic == results[0].independence[0]


def test_wald_interval_on_fishers_z():
    # Beside the profile interval, at its level: symmetric about atanh(rho),
    # inside (-1, 1) even for a correlation near 1.
    table = [[60, 10, 0], [10, 80, 10], [0, 10, 60]]
    for model in ("grid", "exact"):
        r = quorvant.polychoric(table, model=model, ci=0.9)
        w = r.wald_interval
        assert w.level == 0.9 and -1 < w.lower < r.rho < w.upper < 1
        half = 1.6448536269514722 * r.se / (1 - r.rho ** 2)
        assert math.isclose(math.atanh(w.upper) - math.atanh(r.rho), half, rel_tol=1e-9)
        assert math.isclose(math.atanh(r.rho) - math.atanh(w.lower), half, rel_tol=1e-9)
    assert quorvant.polychoric([[30, 0], [0, 30]], model="exact").wald_interval is None
