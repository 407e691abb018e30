"""quorvant.polyserial(): the library's fit of a continuous and an ordinal
variable, against the independent maximum-likelihood reference the C++ tests
read (tests/fit/polyserial_reference.json); missing cases, ordered
Categoricals, the units of x and clear errors for bad input."""

import json
import math

import numpy as np
import pytest

import quorvant


@pytest.fixture(scope="module")
def reference(repo):
    return json.loads((repo / "tests" / "fit" / "polyserial_reference.json").read_text())


def data_of(reference, case):
    d = next(d for d in reference["data"] if d["name"] == case["data"])
    return np.array(d["x"]), np.array(d["ordinals"][case["ordinal"]]), np.array(d["weights"])


def test_matches_the_independent_fit(reference):
    for case in reference["cases"]:
        x, y, w = data_of(reference, case)
        r = quorvant.polyserial(x, y, weights=w, method=case["method"])
        where = f"{case['data']} x {case['ordinal']} ({case['method']})"
        assert r.converged and r.error_analysis == "complete", where
        assert r.rho == pytest.approx(case["rho"], abs=1e-6), where
        assert r.se == pytest.approx(case["se_rho"], rel=0.005), where
        np.testing.assert_allclose(r.thresholds, case["thresholds"], atol=1e-6, err_msg=where)
        assert r.mean == pytest.approx(case["mean"], abs=1e-6 * case["sd"]), where
        assert r.sd == pytest.approx(case["sd"], rel=1e-6), where
        if case["method"] == "joint":
            assert r.se_method == "model_based"
            assert r.sd_se == pytest.approx(case["se_sd"], rel=0.005), where
            np.testing.assert_allclose(r.threshold_se, case["se_thresholds"], rtol=0.005, err_msg=where)
        else:
            assert r.se_method == "robust"
            assert r.se_conditional == pytest.approx(case["se_conditional"], rel=0.005), where


def test_units_of_x_and_missing_cases():
    rng = np.random.default_rng(3)
    z = rng.standard_normal(300)
    latent = 0.6 * z + 0.8 * rng.standard_normal(300)
    y = np.digitize(latent, [-0.5, 0.4, 1.2]) + 1
    years = 40 + 12 * z
    r = quorvant.polyserial(years, y, method="two_step")
    # Age in days: the same correlation to the rounding of the moments.
    days = quorvant.polyserial(years * 365.25, y, method="two_step")
    assert days.rho == pytest.approx(r.rho, abs=1e-13)
    assert days.sd == pytest.approx(365.25 * r.sd, rel=1e-12)
    # Missing values (NaN or None) in either variable leave the case out.
    xs = list(years) + [np.nan, 50.0]
    ys = list(y) + [2, None]
    m = quorvant.polyserial(xs, ys, method="two_step")
    assert m.n == 300 and m.rho == r.rho
    assert m.categories.tolist() == [1, 2, 3, 4]


def test_ordered_categorical_in_its_declared_order():
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(8)
    z = rng.standard_normal(200)
    y = np.digitize(0.5 * z + 0.85 * rng.standard_normal(200), [0.0]) + 1
    codes = quorvant.polyserial(z, y)
    labels = np.array(["yes", "no"])  # declared: "yes" (code 1) below "no" (code 2)
    cat = pd.Series(pd.Categorical(labels[y - 1], categories=["yes", "no"], ordered=True))
    r = quorvant.polyserial(z, cat)
    assert r.rho == codes.rho
    assert r.categories.tolist() == ["yes", "no"]
    d = r.to_dict()
    json.dumps(d)
    assert d["categories"] == ["yes", "no"] and d["se_method"] == "model_based"


@pytest.mark.parametrize("x, y, kwargs, message", [
    ([1.0, 2.0, 3.0], [1, 2], {}, "same length"),
    ([1.0, np.inf, 3.0], [1, 2, 1], {}, r"x\[1\] is inf"),
    ([1.0, 2e300, 3.0], [1, 2, 1], {}, r"x\[1\] is 2e\+300"),
    ([4.0, 4.0, 4.0], [1, 2, 1], {}, "x is constant"),
    ([1.0, 2.0, 3.0], [1, 1.5, 2], {}, r"y\[1\] is 1.5"),
    ([1.0, 2.0, 3.0], [5, 5, 5], {}, "y has 1 code"),
    ([1.0, 2.0, 3.0], [1, 2, 1], {"weights": [1, -1, 1]}, "the weight of case 2 is -1"),
    ([1.0, 2.0, 3.0], [1, 2, 1], {"method": "ml"}, "method"),
    ([1.0, 2.0, 3.0], [1, 2, 1], {"two_step_se": "model_based"}, "two_step_se"),
])
def test_bad_input_raises_value_error(x, y, kwargs, message):
    with pytest.raises(ValueError, match=message):
        quorvant.polyserial(x, y, **kwargs)

