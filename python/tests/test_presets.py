"""like= and correct=: the peers' presets come from the library and give the
program's `--like` numbers bit for bit; arguments given beside a preset
override it; the zero-cell correction reaches the fit; bad values are refused
with one line naming the argument."""

import csv
import subprocess

import numpy as np
import pytest

import quorvant

# A 2 x 2 table with one empty cell, and a 3 x 3 one with two.
TWO_BY_TWO = [[30, 12], [0, 25]]
SPARSE = [[20, 5, 0], [4, 30, 6], [0, 8, 26]]


def data_with_gaps(seed=3, cases=160):
    """Five 4-category items of one factor, some responses missing, and a
    category of item 0 that few cases use (so that some pairs' tables have
    empty cells)."""
    rng = np.random.default_rng(seed)
    latent = 0.8 * rng.normal(size=(cases, 1)) + 0.6 * rng.normal(size=(cases, 5))
    codes = np.digitize(latent, [-1.2, 0.0, 1.2]).astype(float)
    codes[:, 0] = np.digitize(latent[:, 0], [-2.3, 0.0, 1.2])
    codes[rng.random(codes.shape) < 0.05] = np.nan
    return codes


@pytest.mark.parametrize("like", ["lavaan", "psych", "polycor"])
def test_matrix_preset_is_the_programs(tmp_path, program, like):
    data = data_with_gaps()
    path = tmp_path / "items.csv"
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow([f"q{k}" for k in range(data.shape[1])])
        for row in data:
            w.writerow(["" if np.isnan(v) else int(v) for v in row])
    subprocess.run([str(program), "matrix", str(path), "--like", like, "-q", "-j", "1", "--out", str(tmp_path / "out")],
                   check=True)
    m = quorvant.polychoric_matrix(data, like=like, jobs=1)
    expected = np.genfromtxt(tmp_path / "out" / "rho.csv", delimiter=",", skip_header=1)[:, 1:]
    assert np.array_equal(m.rho, expected)
    preset = quorvant._quorvant.preset(like, True)
    assert (m.model, m.method, m.threshold_source, m.missing) == (
        "exact", "two_step", preset["thresholds"], preset["missing"])
    assert (m.smoothed is not None) == preset["smooth"]


def test_presets_differ_where_the_peers_do():
    """What each preset sets, from the library: the table in docs/PEERS.md."""
    lavaan, psych, polycor = (quorvant._quorvant.preset(p, True) for p in ("lavaan", "psych", "polycor"))
    assert (lavaan["thresholds"], lavaan["missing"], lavaan["correct"], lavaan["correct_tables"],
            lavaan["standard_errors"], lavaan["smooth"]) == ("item", "listwise", 0.5, "2x2", False, False)
    assert (psych["thresholds"], psych["missing"], psych["correct"], psych["standard_errors"], psych["smooth"]) == (
        "item", "pairwise", 0.0, False, True)
    assert (polycor["thresholds"], polycor["missing"], polycor["correct"], polycor["two_step_se"],
            polycor["standard_errors"], polycor["smooth"]) == ("pair", "listwise", 0.0, "conditional", True, True)


def test_arguments_given_override_the_preset():
    data = data_with_gaps()
    m = quorvant.polychoric_matrix(data, like="lavaan", missing="pairwise", model="grid", standard_errors=True,
                                   jobs=1)
    assert (m.missing, m.model, m.threshold_source) == ("pairwise", "grid", "item")
    assert all(p["se"] is not None for p in m.pairs)
    # Joint estimation fits the thresholds: the preset's item thresholds yield.
    joint = quorvant.polychoric_matrix(data, like="psych", method="joint", jobs=1)
    assert (joint.method, joint.threshold_source) == ("joint", "pair")
    # The asymptotic covariance matrix needs listwise deletion and the robust error.
    a = quorvant.polychoric_matrix(data, like="polycor", acov=True, jobs=1)
    assert a.missing == "listwise" and a.acov is not None and {p["se_method"] for p in a.pairs} == {"robust"}
    # Without like=, nothing of a preset.
    plain = quorvant.polychoric_matrix(data, jobs=1)
    assert (plain.model, plain.threshold_source, plain.smoothed) == ("exact", "pair", None)


def test_one_table_presets_and_overrides():
    lav = quorvant.polychoric(TWO_BY_TWO, like="lavaan")
    assert (lav.method, lav.model, lav.corrected_cells, lav.se) == ("two_step", "exact", 1, None)
    # lavaan's form keeps the margins: 0.5 added on the empty cell's diagonal, taken from the other.
    assert lav.observed.tolist() == [[29.5, 12.5], [0.5, 24.5]]
    assert quorvant.polychoric(SPARSE, like="lavaan").corrected_cells == 0  # larger tables: none
    psy = quorvant.polychoric(SPARSE, like="psych")
    assert psy.corrected_cells == 2 and psy.observed[0, 2] == 0.5
    pc = quorvant.polychoric(SPARSE, like="polycor")
    assert (pc.corrected_cells, pc.se_method) == (0, "conditional")
    assert quorvant.polychoric(SPARSE, like="polycor", two_step_se="robust").se_method == "robust"
    assert quorvant.polychoric(SPARSE, like="psych", correct=0).corrected_cells == 0


def test_correct_is_the_fit_of_the_corrected_table():
    corrected = [[v if v else 0.25 for v in row] for row in SPARSE]
    for method in ("joint", "two_step"):
        r = quorvant.polychoric(SPARSE, correct=0.25, method=method, model="exact")
        plain = quorvant.polychoric(corrected, method=method, model="exact")
        assert (r.rho, r.se, r.g2) == (plain.rho, plain.se, plain.g2)
        assert r.corrected_cells == 2 and plain.corrected_cells == 0


def test_matrix_correction_fills_the_pairs_tables_and_says_so():
    data = data_with_gaps()
    # Category 0 of item 0 is one case's, who did not answer item 1: the
    # pair's table leaves it out before the correction, as psych does.
    data[:, 0][data[:, 0] == 0] = 1
    data[0, 0], data[0, 1] = 0, np.nan
    plain = quorvant.polychoric_matrix(data, model="exact", jobs=1)
    corrected = quorvant.polychoric_matrix(data, model="exact", correct=0.5, jobs=1)
    assert corrected.pairs[0]["categories1"] == plain.pairs[0]["categories1"] == [1, 2, 3]
    filled = [p for p in corrected.pairs if "zero-cell correction:" in p["notes"]]
    assert filled, "some pair's table has empty cells"
    for p in filled:
        k = corrected.pairs.index(p)
        table = np.array(plain.pairs[k]["fit"].observed)
        cells = int((table == 0).sum())
        assert f"zero-cell correction: {cells} empty cell{'s' if cells > 1 else ''} given 0.5" in p["notes"]
        fixed = np.where(table == 0, 0.5, table)
        alone = quorvant.polychoric(fixed, method="two_step", model="exact", ci=None)
        assert p["rho"] == alone.rho
    assert not np.array_equal(plain.rho, corrected.rho)


@pytest.mark.parametrize("call, message", [
    (lambda: quorvant.polychoric(SPARSE, like="stata"), "like must be 'lavaan' or 'psych' or 'polycor', not 'stata'"),
    (lambda: quorvant.polychoric(SPARSE, correct=-1), "correct must be a finite number of at least 0, not -1.0"),
    (lambda: quorvant.polychoric(SPARSE, correct=float("nan")), "correct must be a finite number of at least 0"),
    (lambda: quorvant.polychoric(SPARSE, correct_tables="3x3"), "correct_tables must be 'all' or '2x2', not '3x3'"),
    (lambda: quorvant.polychoric_matrix(data_with_gaps(), like="SPSS"), "like must be"),
    (lambda: quorvant.polychoric_matrix(data_with_gaps(), two_step_se="model_based"),
     "two_step_se must be 'robust' or 'conditional'"),
    (lambda: quorvant.polychoric_matrix(data_with_gaps(), acov=True, two_step_se="conditional"),
     "acov=True is made of the robust standard errors' influences: not with two_step_se=\"conditional\""),
])
def test_bad_values_are_refused_in_one_line(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert message in str(e.value) and "\n" not in str(e.value)


def test_correct_of_the_wrong_type():
    with pytest.raises(TypeError, match="correct must be a number"):
        quorvant.polychoric(SPARSE, correct="0.5")
