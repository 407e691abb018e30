"""What the module makes of the user's data: integer codes a double cannot
hold, pandas Categoricals with their declared order, the labels of a
crosstab, and column labels that read the same as text."""

import numpy as np
import pytest

import quorvant

pd = pytest.importorskip("pandas")

BIG = 2**53


def likert(n=400, seed=3):
    """Two correlated ratings 0..2 of n cases."""
    rng = np.random.default_rng(seed)
    z = rng.multivariate_normal([0, 0], [[1, 0.6], [0.6, 1]], size=n)
    return np.digitize(z[:, 0], [-0.5, 0.5]), np.digitize(z[:, 1], [-0.4, 0.6])


@pytest.mark.parametrize("make", [
    lambda a: a,                                      # numpy int64
    lambda a: pd.Series(a),                           # pandas int64
    lambda a: pd.Series(a, dtype="Int64"),            # pandas nullable
    lambda a: np.array([int(v) for v in a], dtype=object),  # Python ints
])
def test_codes_beyond_two_to_the_53_are_refused(make):
    x, y = likert()
    # BIG + 1 rounds to BIG as a double: the two codes would be one category.
    codes = np.where(x == 0, BIG, np.where(x == 1, BIG + 1, BIG + 2)).astype(np.int64)
    with pytest.raises(ValueError, match=r"x: code 9007199254740993 is not exactly a double"):
        quorvant.polychoric(x=make(codes), y=y)
    data = pd.DataFrame({"a": codes, "b": y, "c": x})
    with pytest.raises(ValueError, match=r"item 'a': code 9007199254740993"):
        quorvant.polychoric_matrix(data)
    with pytest.raises(ValueError, match=r"column 0: code 9007199254740993"):
        quorvant.polychoric_matrix(np.column_stack([codes, y, x]))


def test_large_codes_that_a_double_holds_are_accepted():
    x, y = likert()
    exact = quorvant.polychoric(x=x.astype(np.int64) * 2**60, y=y)  # multiples of 2**60 are doubles exactly
    assert exact.rho == quorvant.polychoric(x=x, y=y).rho


def test_an_ordered_categorical_follows_its_declared_order():
    x, y = likert()
    words = np.array(["disagree", "neutral", "agree"])  # not the alphabetical order
    cx = pd.Series(pd.Categorical(words[x], categories=list(words), ordered=True))
    cy = pd.Series(pd.Categorical(words[y], categories=list(words), ordered=True))
    r = quorvant.polychoric(x=cx, y=cy)
    plain = quorvant.polychoric(x=x, y=y)
    assert r.rho == plain.rho
    assert [list(c) for c in r.categories] == [list(words), list(words)]
    # The declared order, reversed, reverses the sign.
    rx = pd.Series(pd.Categorical(words[x], categories=list(words[::-1]), ordered=True))
    assert quorvant.polychoric(x=rx, y=cy).rho == pytest.approx(-plain.rho, abs=1e-4)
    # Numeric labels declared out of their numeric order keep the declared one.
    nx = pd.Series(pd.Categorical(np.array([5, 1, 3])[x], categories=[5, 1, 3], ordered=True))
    assert quorvant.polychoric(x=nx, y=y).rho == plain.rho

    m = quorvant.polychoric_matrix(pd.DataFrame({"a": cx, "b": cy, "c": pd.Series(y)}))
    assert m.rho.loc["a", "b"] == quorvant.polychoric_matrix(pd.DataFrame({"a": x, "b": y, "c": y})).rho.loc["a", "b"]
    assert list(m.categories["a"]) == list(words)
    assert list(m.pairs.loc[0, "categories1"]) == list(words)


def test_an_unordered_categorical_of_words_is_refused():
    x, y = likert()
    words = np.array(["disagree", "neutral", "agree"])
    with pytest.raises(TypeError, match="unordered Categorical.*ordered=True"):
        quorvant.polychoric(x=pd.Series(pd.Categorical(words[x])), y=y)


def test_a_crosstab_keeps_its_labels():
    x, y = likert()
    words = np.array(["low", "mid", "high"])
    table = pd.crosstab(pd.Series(words[x], name="rater1"), pd.Series(words[y], name="rater2"))
    r = quorvant.polychoric(table)
    assert list(r.observed.index) == list(table.index)
    assert list(r.observed.columns) == list(table.columns)
    assert list(r.expected.columns) == list(table.columns)
    assert r.observed.loc["high", "low"] == table.loc["high", "low"]
    assert [list(c) for c in r.categories] == [list(table.index), list(table.columns)]
    assert r.n == float(table.to_numpy().sum())
    assert r.to_dict()["observed"] == table.to_numpy().astype(float).tolist()
    # An unused category left out takes its label with it.
    table["none"] = 0
    dropped = quorvant.polychoric(table, drop_empty=True)
    assert list(dropped.observed.columns) == list(table.columns[:-1])


def test_labels_that_read_the_same_as_text_are_refused():
    x, y = likert()
    data = pd.DataFrame({1: x, "1": y, "c": x})
    with pytest.raises(ValueError, match=r"the items 1 and '1' have the same name '1'"):
        quorvant.polychoric_matrix(data)
    # Distinct as text, they are kept apart.
    m = quorvant.polychoric_matrix(pd.DataFrame({1: x, "2": y, "c": x}))
    assert m.items == [1, "2", "c"]
