"""Polychoric correlations by maximum likelihood under the bivariate normal.

``quorvant`` estimates the polychoric correlation of two ordinal ratings:
the correlation of the bivariate normal distribution whose cut at each
rater's thresholds gives the observed table of counts. The estimates, their
standard errors and the fit tests are those of the QUORVANT library (the
module calls the same C++ code): with the same model, the figures of the
``quorvant`` program, bit for bit. The exact bivariate normal is the
default; ``model="grid"`` fits the program's 51-point latent grid.

Functions
---------
polychoric
    One table of counts, or two columns of category codes.
polychoric_matrix
    The matrix of all pairs of items of a data set.

Examples
--------
>>> import quorvant
>>> r = quorvant.polychoric([[20, 5, 1], [4, 30, 6], [0, 8, 26]])
>>> round(r.rho, 4), round(r.se, 4)
(0.8748, 0.0387)
"""

from __future__ import annotations

import collections
import functools
import inspect
import math
import numbers
import os
import warnings

import numpy as np

from . import _quorvant

__all__ = [
    "polychoric",
    "polyserial",
    "polychoric_matrix",
    "combine_matrices",
    "split_pairs",
    "MatrixResult",
    "PolychoricResult",
    "PolyserialResult",
    "ChiSquaredTest",
    "Interval",
    "max_categories",
    "__version__",
]

__version__ = _quorvant.library_version

MIN_CATEGORIES = _quorvant.min_categories
#: The most categories of a rater with any model (the exact model's).
MAX_CATEGORIES = _quorvant.max_categories
#: The most categories of a rater with the grid model.
MAX_GRID_CATEGORIES = _quorvant.max_grid_categories

# The library's identifiers (quorvant/names.h) by table, each an ordered
# {identifier: words}: the likelihood models, the kinds of standard error
# (model_based is joint estimation's alone, the others two-step's), ...
_IDS = {table: dict(entries) for table, entries in _quorvant.identifiers.items()}
_MODELS = tuple(_IDS["models"])
_TWO_STEP_SE = tuple(n for n in _IDS["se_methods"] if n != "model_based")


def _quoted(names):
    """The identifiers `names` as a message shows them: in double quotes."""
    return [f'"{n}"' for n in names]


def _choice(value, name, allowed):
    """`value` when it is one of the identifiers `allowed`."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be {' or '.join(repr(a) for a in allowed)}, not {type(value).__name__}")
    if value not in allowed:
        raise ValueError(f"{name} must be {' or '.join(repr(a) for a in allowed)}, not {value!r}")
    return value


_PEERS = tuple(_IDS["peers"])
_CORRECTED_TABLES = tuple(_IDS["corrected_tables"])


def _correct(value):
    """The zero-cell correction `value` as a float of at least 0."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"correct must be a number (what is added to each empty cell), not {type(value).__name__}")
    value = float(value)
    if not (math.isfinite(value) and value >= 0):
        raise ValueError(f"correct must be a finite number of at least 0, not {value!r}")
    return value


def _with_preset(matrix):
    """Lets `like=` set the arguments a peer's preset sets, those given in
    the call overriding it: the preset's values come from the library
    (fit_options_like / matrix_options_like) for every argument the caller
    did not pass. A preset choice that cannot go with an argument given
    yields to it, as on the command line (joint estimation takes each pair's
    thresholds; acov=True listwise deletion and the robust standard error)."""
    def wrap(function):
        signature = inspect.signature(function)

        @functools.wraps(function)
        def call(*args, **kwargs):
            bound = signature.bind(*args, **kwargs)
            like = bound.arguments.pop("like", None)
            if like is None:
                return function(*bound.args, **bound.kwargs)
            like = _choice(like, "like", _PEERS)
            given = dict(bound.arguments)
            preset = dict(_quorvant.preset(like, matrix))
            if matrix:
                if "method" in given and _method(given["method"]) is False and "thresholds" not in given:
                    preset["thresholds"] = "pair"
                if given.get("acov"):
                    preset["missing"] = "listwise"
                    preset["two_step_se"] = "robust"
            for name, value in preset.items():
                if name in signature.parameters and name not in given:
                    bound.arguments[name] = value
            return function(*bound.args, **bound.kwargs)

        return call
    return wrap


def max_categories(model="exact"):
    """The most categories of a rater that `model` fits: 20 with "exact" (the default), 10 with "grid".

    Examples
    --------
    >>> import quorvant
    >>> quorvant.max_categories(), quorvant.max_categories("grid")
    (20, 10)
    """
    return MAX_GRID_CATEGORIES if _choice(model, "model", _MODELS) == "grid" else MAX_CATEGORIES

class ChiSquaredTest(collections.namedtuple("ChiSquaredTest", ["statistic", "df", "p_value"])):
    """A chi-squared test: statistic, degrees of freedom, upper tail probability."""

    __slots__ = ()

Interval = collections.namedtuple("Interval", ["level", "lower", "upper", "lower_at_bound", "upper_at_bound"])
Interval.__doc__ = """A profile-likelihood confidence interval of rho.

A side that reaches the bound of the correlation (-1 or 1) holds the bound
and is flagged by ``lower_at_bound`` / ``upper_at_bound``."""

# The estimation methods by their identifiers, with the spellings users
# write: whether each is two-step.
_METHODS = {**{name: name != "joint" for name in _IDS["methods"]}, "twostep": True, "two-step": True}


def _method(method):
    """Whether `method` names two-step estimation."""
    if not isinstance(method, str):
        raise TypeError(f"method must be 'joint' or 'two_step', not {type(method).__name__}")
    key = method.lower()
    if key not in _METHODS:
        raise ValueError(f"method must be 'joint' or 'two_step', not {method!r}")
    return _METHODS[key]


def _method_name(two_step):
    return "two_step" if two_step else "joint"


# The largest values the library's options take, as the command line bounds
# them: beyond, the extension could not even convert them.
_MOST_JOBS = 1024
_MOST_EVALUATIONS = 1_000_000_000
_MOST_CASES = 1_000_000_000_000


def _positive_int(value, name, minimum=1, maximum=None):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if value < minimum:
        raise ValueError(f"{name} must be at least {minimum}, not {value}")
    if maximum is not None and value > maximum:
        raise ValueError(f"{name} must be at most {maximum}, not {value}")
    return int(value)


def _level(ci):
    if ci is None or ci is False:
        return None
    if isinstance(ci, bool) or not isinstance(ci, numbers.Real):
        raise TypeError(f"ci must be a number between 0 and 1 or None, not {type(ci).__name__}")
    ci = float(ci)
    if not 0 < ci < 1:
        raise ValueError(f"ci must lie strictly between 0 and 1, not {ci}")
    return ci


def _exact_in_double(array, what):
    """Refuses integer codes that a double does not hold exactly.

    The estimation reads codes as doubles: two codes beyond 2**53 that round
    to the same double would silently become one category.
    """
    if array.dtype.kind in "iu":
        with np.errstate(invalid="ignore"):
            big = np.flatnonzero((array.ravel() >= 2**53) | (array.ravel() <= -2**53))
        values = (array.ravel()[k].item() for k in big)
    elif array.dtype == object:
        values = (v for v in array.ravel()
                  if isinstance(v, numbers.Integral) and not isinstance(v, bool) and abs(int(v)) >= 2**53)
    else:
        return
    for v in values:
        try:
            exact = int(float(v)) == int(v)
        except OverflowError:
            exact = False
        if not exact:
            raise ValueError(f"{what}: code {int(v)} is not exactly a double (codes must lie within +-2**53 or "
                             "be doubles exactly), so codes near it would merge; recode the categories")


def _is_categorical(value):
    return hasattr(value, "cat") and str(getattr(value, "dtype", "")) == "category"


def _categorical_codes(value, what):
    """The positions of an ordered pandas Categorical's values in its declared order (NaN missing), and its labels.

    The declared order is the order of the ratings whatever the labels
    ("disagree" < "neutral" < "agree"); an unordered Categorical has none
    unless its labels are numbers, which then keep their own order.
    """
    cat = value.cat
    if not cat.ordered:
        labels = np.asarray(cat.categories)
        if labels.dtype.kind in "iuf":
            return None
        raise TypeError(f"{what} is an unordered Categorical of {labels.dtype} labels: its categories have no "
                        "order; declare one (pd.Categorical(..., categories=[...], ordered=True))")
    codes = cat.codes.to_numpy().astype(np.float64)
    codes[codes < 0] = np.nan
    return codes, np.asarray(cat.categories)


def _as_numbers(value, what):
    """A numpy array of float64 from anything numpy reads as numbers."""
    if _is_categorical(value):
        ordered = _categorical_codes(value, what)
        if ordered is not None:
            return np.ascontiguousarray(ordered[0])
        value = value.astype(value.cat.categories.dtype) if not value.hasnans else value.astype(float)
    if hasattr(value, "to_numpy") and hasattr(value, "dtype") and getattr(value.dtype, "kind", "") in "iuO":
        _exact_in_double(np.asarray(value.dropna().to_numpy()) if hasattr(value, "dropna") else value.to_numpy(), what)
    if hasattr(value, "to_numpy") and not isinstance(value, np.ndarray):
        try:
            value = value.to_numpy(dtype=float, na_value=np.nan)
        except (TypeError, ValueError):
            value = value.to_numpy()
    try:
        array = np.asarray(value)
    except ValueError as e:  # ragged nested lists
        raise ValueError(f"{what} is not a rectangular array: {e}") from None
    if array.ndim == 2 and array.dtype.kind in "iuO":
        for k in range(array.shape[1]):
            _exact_in_double(array[:, k], f"{what}, column {k}")
    elif array.dtype.kind in "iuO":
        _exact_in_double(array, what)
    if array.dtype == object:
        try:
            array = array.astype(float)
        except (TypeError, ValueError):
            bad = next((v for v in array.ravel() if not _is_number_or_missing(v)), None)
            raise TypeError(f"{what} must hold numbers; found {bad!r}") from None
    if array.dtype.kind == "b":
        raise TypeError(f"{what} must hold numbers, not booleans")
    if array.dtype.kind in "USa" and array.size:
        raise TypeError(f"{what} must hold numbers; found {array.ravel()[0].item()!r}")
    if array.dtype.kind not in "iuf":
        raise TypeError(f"{what} must hold numbers, not {array.dtype} values")
    return np.ascontiguousarray(array, dtype=np.float64)


def _is_number_or_missing(v):
    return v is None or (isinstance(v, numbers.Real) and not isinstance(v, bool))


class PolychoricResult:
    """The polychoric correlation of one table and everything fitted with it.

    Attributes
    ----------
    rho : float
        The polychoric correlation (signed).
    se : float or None
        Its standard error; None when the error analysis did not complete
        (see ``error_analysis``) and when the fit lies at the boundary.
        Two-step fits give the robust error (a sandwich of the case-wise
        scores that counts the thresholds' uncertainty, as lavaan's
        ``robust.sem``), joint fits the model-based one (``se_method``).
    at_boundary : bool
        The fit lies at the boundary of the correlation: its 95% profile
        interval reaches |rho| = 0.999999 (the search's bound, on the side
        of the estimate), the profile G2 never rising 3.84 (chi-squared on 1
        df, 95%) above its minimum on the way, so the likelihood does not
        exclude |rho| = 1. ``error_analysis`` is then "rho_at_bound", and
        ``se``, ``threshold_se`` and ``covariance`` are None. A fit whose
        error analysis puts the bound more than 3 standard errors away is
        inside without the profile. False when the search did not converge.
    thresholds : tuple of two numpy arrays
        Rater 1's (rows) and rater 2's (columns) thresholds, increasing.
    threshold_se : tuple of two numpy arrays or None
        Their standard errors (joint estimation with a complete error
        analysis only; two-step thresholds are not estimated by the search).
    covariance : numpy array or None
        Covariance matrix of the estimates in the order rho, rater 1's
        thresholds, rater 2's thresholds (1 x 1, rho alone, in two-step
        estimation).
    g2, df, p_value : float, int, float
        The likelihood-ratio chi-squared of the model, its degrees of freedom
        (cells - parameters - 1) and probability.
    pearson_x2, pearson_p_value : float
        Pearson's chi-squared of the model (same df) and its probability.
    log_likelihood : float
    independence : ChiSquaredTest
        The likelihood-ratio test of independence on (rows-1)(cols-1) df.
    rho_zero_test : ChiSquaredTest or None
        The likelihood-ratio test of rho = 0 on 1 df, when the fit converged.
    interval : Interval or None
        The profile-likelihood confidence interval of rho, when computed.
    wald_interval : Interval or None
        The Wald interval of rho at the same level on Fisher's z scale,
        tanh(atanh(rho) -+ q se / (1 - rho^2)), when there is a standard error:
        it stays inside (-1, 1) and keeps its coverage near |rho| = 1.
    pearson_r : float
        The Pearson correlation of the category numbers.
    observed, expected, adjusted_residuals : numpy arrays
        The table fitted (after any empty category was left out), its
        expected counts and the adjusted residuals
        (O - E) / sqrt(E (1 - p_row)(1 - p_col)).
    status : str
        "converged", "limit_in_search" or "limit_in_error_analysis".
    converged : bool
        Whether the search converged.
    error_analysis : str
        "complete", "not_run", "singular", "out_of_range",
        "negative_variance" or "rho_at_bound".
    message : str
        Notes on the fit, e.g. the categories left out.
    evaluations_search, evaluations_error_analysis : int
        Evaluations of G2 in the search and in the error analysis.
    method : str
        "joint" or "two_step".
    model : str
        The likelihood model fitted: "grid" or "exact".
    se_method : str or None
        What ``se`` stands for: "model_based" (joint estimation), "robust"
        or "conditional" (two-step, see ``two_step_se``); None without
        ``se``.
    se_conditional : float or None
        Two-step estimation: the standard error with the thresholds taken as
        known, beside a robust ``se`` (the same as ``se`` when that is
        conditional).
    n : float
        Number of cases (sum of the counts fitted).
    dropped_rows, dropped_cols : list of int
        Categories (0-based, of the table given) that no case uses, left out.
    corrected_cells : int
        Empty cells the zero-cell correction (``correct``) filled; 0 without
        one. ``observed`` and ``n`` are then those of the corrected table.
    categories : tuple of two numpy arrays or None
        With ``x=``/``y=``: the codes of each variable's categories, in the
        order of the table's rows and columns.
    """

    def __init__(self, raw, categories=None):
        self.rho = raw["rho"]
        self.se = raw["se"]
        self.thresholds = (raw["thresholds1"], raw["thresholds2"])
        self.threshold_se = raw["threshold_se"]
        self.covariance = raw["covariance"]
        self.g2 = raw["g2"]["statistic"]
        self.df = raw["g2"]["df"]
        self.p_value = raw["g2"]["p_value"]
        self.pearson_x2 = raw["pearson_x2"]["statistic"]
        self.pearson_p_value = raw["pearson_x2"]["p_value"]
        self.log_likelihood = raw["log_likelihood"]
        self.independence = ChiSquaredTest(**raw["independence"])
        self.rho_zero_test = ChiSquaredTest(**raw["rho_zero_test"]) if raw["rho_zero_test"] is not None else None
        self.interval = Interval(**raw["interval"]) if raw["interval"] is not None else None
        self.wald_interval = Interval(**raw["wald_interval"]) if raw["wald_interval"] is not None else None
        self.pearson_r = raw["pearson_r"]
        self.observed = raw["observed"]
        self.expected = raw["expected"]
        self.adjusted_residuals = raw["adjusted_residuals"]
        self.status = raw["status"]
        self.converged = raw["status"] == "converged"
        self.error_analysis = raw["error_analysis"]
        self.at_boundary = bool(raw["at_boundary"])
        self.message = raw["message"]
        self.evaluations_search = raw["evaluations"]
        self.evaluations_error_analysis = raw["evaluations_error_analysis"]
        self.method = raw["method"]
        self.model = raw["model"]
        self.se_method = raw["se_method"]
        self.se_conditional = raw["se_conditional"]
        self.parameters = raw["parameters"]
        self.n = float(self.observed.sum()) if self.observed is not None else 0.0
        self.dropped_rows = list(raw["dropped_rows"])
        self.dropped_cols = list(raw["dropped_cols"])
        self.corrected_cells = int(raw["corrected_cells"])
        self.categories = categories

    def _label_tables(self):
        """The tables as DataFrames labelled by the categories (for a DataFrame table)."""
        import pandas as pd
        rows, cols = self.categories
        for name in ("observed", "expected", "adjusted_residuals"):
            table = getattr(self, name)
            if table is not None and table.shape == (rows.size, cols.size):
                setattr(self, name, pd.DataFrame(table, index=rows, columns=cols))

    def to_dict(self):
        """All attributes as plain Python values (lists, floats, None), ready for JSON.

        Examples
        --------
        >>> import json, quorvant
        >>> r = quorvant.polychoric([[20, 5, 1], [4, 30, 6], [0, 8, 26]])
        >>> d = r.to_dict()
        >>> d["df"], d["status"], len(d["expected"])
        (3, 'converged', 3)
        >>> s = json.dumps(d)
        """

        def plain(v):
            if hasattr(v, "to_numpy") and not isinstance(v, np.ndarray):
                v = v.to_numpy()
            if isinstance(v, np.ndarray):
                return v.tolist()
            if isinstance(v, (ChiSquaredTest, Interval)):
                return {k: plain(x) for k, x in v._asdict().items()}
            if isinstance(v, tuple):
                return [plain(x) for x in v]
            if isinstance(v, list):
                return [plain(x) for x in v]
            if isinstance(v, np.generic):
                return v.item()
            return v

        return {name: plain(getattr(self, name)) for name in self._FIELDS}

    _FIELDS = (
        "rho", "se", "thresholds", "threshold_se", "covariance", "g2", "df", "p_value", "pearson_x2",
        "pearson_p_value", "log_likelihood", "independence", "rho_zero_test", "interval", "wald_interval", "pearson_r", "observed",
        "expected", "adjusted_residuals", "status", "converged", "error_analysis", "at_boundary", "message",
        "evaluations_search",
        "evaluations_error_analysis", "method", "parameters", "n", "dropped_rows", "dropped_cols", "categories",
        "model", "se_method", "se_conditional", "corrected_cells",
    )

    def __repr__(self):
        se = "None" if self.se is None else f"{self.se:.4f}"
        return (f"PolychoricResult(rho={self.rho:.4f}, se={se}, g2={self.g2:.4f}, df={self.df}, "
                f"p_value={self.p_value:.4f}, method={self.method!r}, model={self.model!r}, status={self.status!r}, "
                f"table={self.observed.shape[0]}x{self.observed.shape[1]})")


def _start_values(start, two_step):
    """(rho, thresholds1, thresholds2) for the library from `start`."""
    if start is None:
        return None, None, None
    if isinstance(start, PolychoricResult):
        t1, t2 = start.thresholds
        return float(start.rho), [float(v) for v in t1], [float(v) for v in t2]
    if isinstance(start, numbers.Real) and not isinstance(start, bool):
        return float(start), None, None
    if isinstance(start, dict):
        unknown = set(start) - {"rho", "thresholds"}
        if unknown or "rho" not in start:
            raise ValueError("start as a dict takes 'rho' and optionally 'thresholds' (a pair of sequences)")
        start = (start["rho"], *(start.get("thresholds") or ()))
    if isinstance(start, (tuple, list)) and len(start) in (1, 3):
        rho = start[0]
        if isinstance(rho, bool) or not isinstance(rho, numbers.Real):
            raise TypeError("the start value of rho must be a number")
        if len(start) == 1:
            return float(rho), None, None
        t1 = _as_numbers(start[1], "start thresholds of rater 1").ravel().tolist()
        t2 = _as_numbers(start[2], "start thresholds of rater 2").ravel().tolist()
        return float(rho), t1, t2
    raise TypeError("start must be rho (a number), (rho, thresholds1, thresholds2), "
                    "a dict with 'rho' and 'thresholds', or an earlier PolychoricResult")


def _table_from_codes(x, y, model):
    """The contingency table of two columns of codes, pairs with a missing value left out."""
    xs = _as_numbers(x, "x")
    ys = _as_numbers(y, "y")
    if xs.ndim != 1 or ys.ndim != 1:
        raise ValueError(f"x and y must be 1-dimensional; got shapes {xs.shape} and {ys.shape}")
    if xs.shape != ys.shape:
        raise ValueError(f"x and y must have the same length; got {xs.size} and {ys.size}")
    both = ~(np.isnan(xs) | np.isnan(ys))
    for name, v in (("x", xs), ("y", ys)):
        bad = np.flatnonzero(both & ~np.isfinite(v))
        if bad.size:
            raise ValueError(f"{name}[{bad[0]}] is {v[bad[0]]}; codes must be finite integers")
        bad = np.flatnonzero(both & (v != np.floor(v)))
        if bad.size:
            raise ValueError(f"{name}[{bad[0]}] is {v[bad[0]]!r}; codes must be integers")
    # The library counts the cases with both codes (as it counts a pair of
    # items of a matrix).
    table, *codes_of, cases = _quorvant.cross_table(xs, ys)
    if cases == 0:
        raise ValueError("no case has both x and y")
    categories = []
    declared = {name: np.asarray(c.cat.categories) if _is_categorical(c) and c.cat.ordered else None
                for name, c in (("x", x), ("y", y))}
    for name, codes in zip(("x", "y"), codes_of):
        most = max_categories(model)
        if not MIN_CATEGORIES <= codes.size <= most:
            hint = (f' (model="exact" takes up to {MAX_CATEGORIES})'
                    if model == "grid" and codes.size <= MAX_CATEGORIES else "")
            raise ValueError(f"{name} has {codes.size} distinct codes among the cases with both values; "
                             f"each variable needs {MIN_CATEGORIES} to {most} categories with the {model} model"
                             f"{hint}")
        if declared[name] is not None:
            # An ordered Categorical: its labels, in the declared order.
            categories.append(declared[name][codes.astype(np.int64)])
        else:
            categories.append(codes.astype(np.int64) if np.all(np.abs(codes) < 2**53) else codes)
    return table, (categories[0], categories[1])


@_with_preset(matrix=False)
def polychoric(table=None, *, x=None, y=None, method="joint", max_evaluations=5000, start=None,
               drop_empty=True, standard_errors=True, ci=0.95, model="exact", two_step_se="robust",
               correct=0, correct_tables="all", like=None):
    """Polychoric correlation of a table of counts or of two columns of codes.

    The correlation, the two raters' thresholds, their standard errors and
    the fit tests, by maximum likelihood under the bivariate normal (or, with
    ``model="grid"``, over the 51-point latent grid of the ``quorvant``
    program, bit for bit). The computation releases the GIL; Ctrl-C
    interrupts it.

    Parameters
    ----------
    table : array_like, shape (r, c), optional
        Counts: rows are rater 1's categories, columns rater 2's, each in
        their order on the scale, 2 to 10 of each (20 with
        ``model="exact"``). Anything numpy turns into
        a 2-D array of non-negative numbers (lists, arrays, a DataFrame such
        as ``pandas.crosstab``'s). Counts need not be whole (case weights).
    x, y : array_like, 1-D, optional
        Instead of `table`: the two variables' integer category codes, case
        by case. A case missing either value (NaN or None) is left out; each
        variable's categories are its distinct codes among the remaining
        cases, in increasing order.
    method : {"joint", "two_step"}
        Joint estimation of rho and all thresholds, or two-step estimation
        (thresholds fixed from the marginal proportions, rho alone
        estimated).
    max_evaluations : int
        Most evaluations of G2 in the search, and again in the error analysis.
    start : float, tuple, dict or PolychoricResult, optional
        Start values: rho alone; ``(rho, thresholds1, thresholds2)``; or an
        earlier result. By default the Pearson correlation of the category
        numbers and the thresholds of the marginal proportions.
    drop_empty : bool
        Leave out a category that no case uses (named in ``dropped_rows`` /
        ``dropped_cols`` and ``message``); with False such a table raises
        ValueError.
    standard_errors : bool
        Run the error analysis (standard errors and covariance matrix).
    ci : float or None
        Level of the profile-likelihood interval of rho (``interval``); None
        for none.
    model : {"exact", "grid"}
        The likelihood model: the exact bivariate normal (the default), each
        cell a rectangle under the bivariate normal distribution, which
        takes up to 20 categories per rater and stays right as |rho| nears
        1; or the 51-point latent grid that the ``quorvant`` program fits
        (2 to 10 categories), whose results match the program's.
    two_step_se : {"robust", "conditional"}
        The standard error of a two-step rho: robust (a sandwich of the
        case-wise scores that counts the uncertainty of the marginal
        thresholds) or conditional (the thresholds taken as known). Joint
        estimation ignores it (its ``se_method`` is "model_based").
    correct : float
        A zero-cell correction: added to the empty cells of the table before
        the fit (``corrected_cells`` says how many); 0, the default, for
        none. psych adds 0.5.
    correct_tables : {"all", "2x2"}
        The tables `correct` touches: every empty cell of every table
        (``"all"``, psych's form), or only the one empty cell of a 2 x 2
        table, to which `correct` is added and from whose margins it is
        kept (``"2x2"``, lavaan's ``zero.add`` with ``zero.keep.margins``).
    like : {None, "lavaan", "psych", "polycor"}
        Fit the table as that program does by default: two-step, the exact
        model, its zero-cell correction and its standard error (none from
        lavaan and psych, polycor's conditional one). Arguments given beside
        it override it. See docs/PEERS.md.

    Returns
    -------
    PolychoricResult
        ``rho``, ``se``, ``thresholds``, ``threshold_se``, ``covariance``,
        ``g2``, ``df``, ``p_value``, ``pearson_x2``, ``expected``, ``status``,
        ``error_analysis``, ``evaluations``, ``interval``, ``rho_zero_test``,
        ``adjusted_residuals``, ... and ``to_dict()``.

    Raises
    ------
    ValueError
        A table of the wrong shape (not 2-D, fewer than 2 or more than 10
        categories, 20 with ``model="exact"``), a negative, NaN or infinite
        count, non-integer codes, bad options (a `model` or `two_step_se`
        not among the values above), or (with ``drop_empty=False``) an
        unused category.
    TypeError
        Values that are not numbers, or options of the wrong type.

    Notes
    -----
    A fit that reaches the evaluation limit is returned, not raised: check
    ``status`` (``converged`` is False) and ``error_analysis``. A fit whose
    likelihood does not exclude |rho| = 1 has ``at_boundary`` True and no
    standard error (``error_analysis`` is "rho_at_bound").

    Examples
    --------
    >>> import quorvant
    >>> r = quorvant.polychoric([[20, 5, 1], [4, 30, 6], [0, 8, 26]])
    >>> print(f"rho {r.rho:.4f} se {r.se:.4f} G2 {r.g2:.2f} df {r.df} p {r.p_value:.3f}")
    rho 0.8748 se 0.0387 G2 4.31 df 3 p 0.229
    >>> [t.round(3).tolist() for t in r.thresholds]
    [[-0.625, 0.409], [-0.696, 0.432]]

    Two columns of codes, with a missing value:

    >>> r = quorvant.polychoric(x=[1, 2, 2, 3, None, 1, 3, 2, 1, 3],
    ...                         y=[1, 2, 3, 3, 2, 1, 2, 2, 2, 3], method="two_step")
    >>> round(r.rho, 4), r.categories[0].tolist()
    (0.8733, [1, 2, 3])
    """
    two_step = _method(method)
    model = _choice(model, "model", _MODELS)
    two_step_se = _choice(two_step_se, "two_step_se", _TWO_STEP_SE)
    correct = _correct(correct)
    correct_tables = _choice(correct_tables, "correct_tables", _CORRECTED_TABLES)
    max_evaluations = _positive_int(max_evaluations, "max_evaluations", maximum=_MOST_EVALUATIONS)
    level = _level(ci)
    if not isinstance(drop_empty, (bool, np.bool_)):
        raise TypeError(f"drop_empty must be True or False, not {type(drop_empty).__name__}")
    categories = None
    table_labels = None
    if table is not None:
        if x is not None or y is not None:
            raise TypeError("give either a table or x and y, not both")
        counts = _as_numbers(table, "the table")
        if _is_dataframe(table):
            # A DataFrame table (pd.crosstab's) keeps its row and column labels.
            table_labels = (np.asarray(table.index), np.asarray(table.columns))
        if counts.ndim != 2:
            raise ValueError(f"the table must be 2-dimensional (rows x columns of counts); got {counts.ndim} "
                             f"dimension{'s' if counts.ndim != 1 else ''} with shape {counts.shape}")
    elif x is not None and y is not None:
        counts, categories = _table_from_codes(x, y, model)
    else:
        raise TypeError("polychoric() needs a table of counts, or both x= and y=")
    rho, t1, t2 = _start_values(start, two_step)
    raw = _quorvant.fit_table(counts, _method_name(two_step), max_evaluations, rho, t1, t2, bool(drop_empty),
                              bool(standard_errors), level, model, two_step_se, correct, correct_tables)
    if categories is not None and (raw["dropped_rows"] or raw["dropped_cols"]):
        categories = None  # cannot happen: every code is observed
    if table_labels is not None:
        rows, cols = table_labels
        keep_rows = [k for k in range(rows.size) if k not in set(raw["dropped_rows"])]
        keep_cols = [k for k in range(cols.size) if k not in set(raw["dropped_cols"])]
        categories = (rows[keep_rows], cols[keep_cols])
    result = PolychoricResult(raw, categories)
    if table_labels is not None:
        result._label_tables()
    return result


class PolyserialResult:
    """The polyserial correlation of a continuous and an ordinal variable.

    The fields of ``PolychoricResult`` that apply to a pair of columns, and
    the continuous variable's mean and standard deviation.

    Attributes
    ----------
    rho : float
        The polyserial correlation (signed); the biserial correlation when y
        has two categories.
    se : float or None
        Its standard error (``se_method``): "model_based" for a joint fit,
        "robust" (the default) or "conditional" for a two-step fit; None when
        the error analysis did not complete.
    se_conditional : float or None
        Two-step estimation: the standard error with the first stage (the
        thresholds, x's mean and variance) taken as known.
    thresholds : numpy array
        y's thresholds, increasing (categories - 1 values).
    threshold_se : numpy array or None
        Their standard errors (joint estimation only).
    mean, sd : float
        x's mean and standard deviation in its own units (maximum
        likelihood: divisor n); ``mean_se``, ``sd_se`` their standard errors
        (joint estimation only).
    covariance : numpy array or None
        Covariance matrix of the estimates: rho, the thresholds, the mean and
        the sd (joint); rho alone (two-step, of the kind ``se_method`` names).
    log_likelihood : float
        The log-likelihood at the estimate (x's normal density in its own
        units times y's conditional probabilities).
    rho_zero_test : ChiSquaredTest or None
        The likelihood-ratio test of rho = 0 on 1 df.
    interval, wald_interval : Interval or None
        The profile-likelihood interval of rho (two-step: conditional on the
        first stage) and the Wald interval on Fisher's z scale.
    status, converged, error_analysis, at_boundary, message, method,
    parameters, evaluations_search, evaluations_error_analysis
        As in ``PolychoricResult``.
    n : int
        The cases fitted (missing ones left out); ``total_weight`` their weight.
    categories : numpy array
        y's categories, in order: its codes, or the labels of an ordered
        Categorical.
    """

    def __init__(self, raw, categories):
        self.rho = raw["rho"]
        self.se = raw["se"]
        self.se_method = raw["se_method"]
        self.se_conditional = raw["se_conditional"]
        self.thresholds = raw["thresholds"]
        self.threshold_se = raw["threshold_se"]
        self.mean = raw["mean"]
        self.sd = raw["sd"]
        self.mean_se = raw["mean_se"]
        self.sd_se = raw["sd_se"]
        self.covariance = raw["covariance"]
        self.log_likelihood = raw["log_likelihood"]
        self.rho_zero_test = ChiSquaredTest(**raw["rho_zero_test"]) if raw["rho_zero_test"] is not None else None
        self.interval = Interval(**raw["interval"]) if raw["interval"] is not None else None
        self.wald_interval = Interval(**raw["wald_interval"]) if raw["wald_interval"] is not None else None
        self.status = raw["status"]
        self.converged = raw["status"] == "converged"
        self.error_analysis = raw["error_analysis"]
        self.at_boundary = bool(raw["at_boundary"])
        self.message = raw["message"]
        self.method = raw["method"]
        self.parameters = raw["parameters"]
        self.evaluations_search = raw["evaluations"]
        self.evaluations_error_analysis = raw["evaluations_error_analysis"]
        self.n = raw["cases"]
        self.total_weight = raw["total_weight"]
        self.categories = categories

    _FIELDS = (
        "rho", "se", "se_method", "se_conditional", "thresholds", "threshold_se", "mean", "sd", "mean_se", "sd_se",
        "covariance", "log_likelihood", "rho_zero_test", "interval", "wald_interval", "status", "converged",
        "error_analysis", "at_boundary", "message", "method", "parameters", "evaluations_search",
        "evaluations_error_analysis", "n", "total_weight", "categories",
    )

    def to_dict(self):
        """All attributes as plain Python values (lists, floats, None), ready for JSON."""

        def plain(v):
            if isinstance(v, np.ndarray):
                return v.tolist()
            if isinstance(v, (ChiSquaredTest, Interval)):
                return {k: plain(x) for k, x in v._asdict().items()}
            if isinstance(v, np.generic):
                return v.item()
            return v

        return {name: plain(getattr(self, name)) for name in self._FIELDS}

    def __repr__(self):
        se = "None" if self.se is None else f"{self.se:.4f}"
        return (f"PolyserialResult(rho={self.rho:.4f}, se={se}, method={self.method!r}, status={self.status!r}, "
                f"n={self.n}, categories={len(self.categories)})")


#: The largest |x| polyserial() takes: beyond it the moments of x are not to be trusted.
_LARGEST_CONTINUOUS = 1e300


def polyserial(x, y, *, weights=None, method="joint", max_evaluations=5000, standard_errors=True, ci=0.95,
               two_step_se="robust"):
    """Polyserial correlation of a continuous variable and an ordinal one.

    x is taken as normal and y as the categories of a latent standard normal
    variable, correlated rho with x, cut at its thresholds (the biserial
    correlation when y has two categories); fitted by maximum likelihood
    with Newton's method on the analytic derivatives. The estimate does not
    depend on x's units. The computation releases the GIL.

    Parameters
    ----------
    x : array_like, 1-D
        The continuous variable, case by case.
    y : array_like, 1-D
        The ordinal variable's integer codes (or an ordered pandas
        Categorical, taken in its declared order), case by case. Its
        categories are its distinct codes among the cases fitted, 2 to 20.
        A case missing x or y (NaN or None) is left out.
    weights : array_like, 1-D, optional
        Case weights, finite and not negative.
    method : {"joint", "two_step"}
        Joint estimation of rho, the thresholds, x's mean and standard
        deviation; or two-step (the thresholds from y's marginal proportions,
        x's mean and ML standard deviation held; rho alone estimated).
    max_evaluations : int
        Most evaluations of the likelihood in the search.
    standard_errors : bool
        Run the error analysis.
    ci : float or None
        Level of the profile-likelihood interval of rho; None for none.
    two_step_se : {"robust", "conditional"}
        The standard error of a two-step rho: robust (a sandwich of the
        case-wise scores that counts the first stage's uncertainty) or
        conditional (the first stage taken as known).

    Returns
    -------
    PolyserialResult

    Raises
    ------
    ValueError
        Lengths that differ, an infinite x or one beyond 1e300 in size, x
        constant, non-integer codes, fewer than 2 or more than 20 codes of
        y, bad weights or options.

    Examples
    --------
    >>> import quorvant
    >>> x = [2.1, 3.4, 1.0, 5.6, 4.4, 2.2, 6.1, 3.9, 0.5, 4.8, 5.0, 1.7]
    >>> y = [1, 2, 1, 3, 2, 1, 3, 3, 1, 2, 3, 2]
    >>> r = quorvant.polyserial(x, y)
    >>> round(r.rho, 4), r.categories.tolist()
    (0.8958, [1, 2, 3])
    """
    two_step = _method(method)
    two_step_se = _choice(two_step_se, "two_step_se", _TWO_STEP_SE)
    max_evaluations = _positive_int(max_evaluations, "max_evaluations", maximum=_MOST_EVALUATIONS)
    level = _level(ci)
    declared = np.asarray(y.cat.categories) if _is_categorical(y) and y.cat.ordered else None
    xs = _as_numbers(x, "x")
    ys = _as_numbers(y, "y")
    if xs.ndim != 1 or ys.ndim != 1:
        raise ValueError(f"x and y must be 1-dimensional; got shapes {xs.shape} and {ys.shape}")
    if xs.shape != ys.shape:
        raise ValueError(f"x and y must have the same length; got {xs.size} and {ys.size}")
    ws = None
    if weights is not None:
        ws = _as_numbers(weights, "weights")
        if ws.shape != xs.shape:
            raise ValueError(f"weights must have one value per case; got {ws.size} for {xs.size}")
    keep = ~(np.isnan(xs) | np.isnan(ys))
    bad = np.flatnonzero(keep & ~(np.abs(xs) <= _LARGEST_CONTINUOUS))
    if bad.size:
        raise ValueError(f"x[{bad[0]}] is {float(xs[bad[0]])}; x needs finite numbers within 1e300 in size")
    bad = np.flatnonzero(keep & ~np.isfinite(ys))
    if bad.size:
        raise ValueError(f"y[{bad[0]}] is {ys[bad[0]]}; codes must be finite integers")
    bad = np.flatnonzero(keep & ((ys != np.floor(ys)) | (np.abs(ys) >= 2.0**31)))
    if bad.size:
        raise ValueError(f"y[{bad[0]}] is {float(ys[bad[0]])!r}; codes must be integers within +-2**31")
    if ws is not None:
        ws = ws[keep]
    raw = _quorvant.polyserial(xs[keep], ys[keep].astype(np.int32), ws, _method_name(two_step), max_evaluations,
                               bool(standard_errors), level, two_step_se)
    codes = np.asarray(raw["codes"], dtype=np.int64)
    categories = declared[codes] if declared is not None else codes
    return PolyserialResult(raw, categories)


def _is_dataframe(data):
    return type(data).__name__ == "DataFrame" and hasattr(data, "columns") and hasattr(data, "to_numpy")


def _data_columns(data, items):
    """(values as float64 cases x items with NaN missing, item names, labels, from_pandas)."""
    if _is_dataframe(data):
        columns = list(data.columns)
        if items is not None:
            items = list(items)
            unknown = [i for i in items if i not in columns]
            if unknown:
                raise ValueError(f"unknown item {unknown[0]!r}; the data has {columns!r}")
            data = data[items]
            columns = items
        if len(set(columns)) != len(columns):
            raise ValueError("the item names are not unique")
        # The items are named by their text in the results (and in the
        # library): labels such as 1 and "1" would become one name.
        seen = {}
        for c in columns:
            if str(c) in seen:
                raise ValueError(f"the items {seen[str(c)]!r} and {c!r} have the same name {str(c)!r} as text; "
                                 "rename one of them")
            seen[str(c)] = c
        values = np.empty((len(data), len(columns)))
        for k, name in enumerate(columns):
            values[:, k] = _as_numbers(data.iloc[:, k], f"item {name!r}")
        return values, [str(c) for c in columns], columns, True
    values = _as_numbers(data, "the data")
    if values.ndim != 2:
        raise ValueError(f"the data must be 2-dimensional (cases x items); got shape {values.shape}")
    labels = list(range(values.shape[1]))
    if items is not None:
        items = list(items)
        for i in items:
            if isinstance(i, bool) or not isinstance(i, numbers.Integral) or not 0 <= i < values.shape[1]:
                raise ValueError(f"items of an array are column numbers 0..{values.shape[1] - 1}; found {i!r}")
        values = values[:, items]
        labels = [int(i) for i in items]
    return np.ascontiguousarray(values), [str(c) for c in labels], labels, False


def _check_codes(values, labels):
    """Every present value a whole number."""
    present = ~np.isnan(values)
    bad = present & ~np.isfinite(values)
    bad |= present & (np.abs(values) >= 2.0**53)
    with np.errstate(invalid="ignore"):
        bad |= present & (values != np.floor(values))
    if bad.any():
        case, k = np.argwhere(bad)[0]
        raise ValueError(f"item {labels[k]!r}, case {case}: {values[case, k]!r} is not an integer category code")


class MatrixResult:
    """The polychoric correlation matrix of a data set's items.

    Attributes
    ----------
    items : list
        The items in the matrix (column names of a DataFrame, column numbers
        of an array), in order; items with fewer than 2 or more than 10
        categories are left out (see ``left_out``).
    rho : numpy array or pandas DataFrame
        The matrix (1 on the diagonal, NaN where a pair has no estimate or was
        not computed). A DataFrame indexed by the item names when a DataFrame
        came in.
    se : numpy array or pandas DataFrame
        The standard errors (NaN on the diagonal and where absent).
    pairs : list of dict or pandas DataFrame
        One row per pair computed, with the columns of ``pairs.csv`` of
        ``quorvant matrix``: item1, item2, n (cases answering both), rho, se,
        categories1, categories2 (the codes in the pair's table), g2, df,
        p_value, pearson_x2, status, evaluations_search,
        evaluations_error_analysis, notes, interval_lower, interval_upper,
        rho_zero_statistic, rho_zero_p_value (the 1-df test of rho = 0),
        pearson_x2_p_value, at_boundary (True where the likelihood does not
        exclude |rho| = 1, see PolychoricResult.at_boundary; None where the
        pair was not fitted), se_method (what ``se`` stands for: "robust",
        "conditional" or "model_based"; None without one); and the pair's
        whole single-table result in ``fit``
        (a PolychoricResult; None when the pair was not fitted).
    thresholds : dict
        Each item's thresholds from its own marginal distribution.
    categories : dict
        Each item's category codes.
    smallest_eigenvalue : float or None
        Of ``rho``, when every pair of the matrix has an estimate.
    smoothed : numpy array, pandas DataFrame or None
        The nearest positive-definite correlation matrix (``smooth=True``).
    left_out : list of str
        Why items were left out.
    complete : bool
        Whether every pair of the matrix was computed (False for a share
        computed with ``pairs=``).
    method : str
        "two_step" or "joint".
    model : str
        The likelihood model of every pair: "grid" or "exact".
    threshold_source : str
        "pair" or "item": where the two-step thresholds came from.
    missing : str
        "pairwise" or "listwise": the cases each pair came from (those that
        answered both of its items, or those that answered every item).
    cases : int
        The cases behind the matrix: every case of the data (pairwise), or
        those that answered every item (listwise).
    acov : numpy array, pandas DataFrame or None
        With ``acov=True``: the asymptotic covariance matrix of every item's
        thresholds and every pair's correlation, N times the covariance
        matrix of the estimates (N = ``n_obs``), as SEM programs take it
        (lavaan's ``NACOV``). Rows and columns are ``acov_labels``: the
        thresholds of each item ("A1|t1", "A1|t2", ..., "A2|t1", ...), then
        the pairs in the order of the matrix ("A1~~A2", "A1~~A3", ...,
        "A2~~A3", ...); a DataFrame with those labels on both axes when a
        DataFrame came in. None when not asked for or not computed (see
        ``acov_note``). docs/ACOV.md defines it.
    acov_labels : list of str or None
        The names of the statistics of ``acov``, in order.
    acov_cases : int or None
        The cases behind ``acov`` (those that answered every item).
    n_obs : int, float or None
        N, the total weight of those cases (their number without weights):
        the number of observations to give an SEM program with ``acov``.
    acov_note : str
        Why ``acov`` is None although it was asked for; "" otherwise.
    """

    def __init__(self, raw, labels, from_pandas, method, smooth, model="exact"):
        self._raw = raw
        self._labels = labels
        self._from_pandas = from_pandas
        self.method = method
        self.model = model
        self.threshold_source = raw.get("threshold_source", "pair")
        self._smooth = smooth
        index = [it["name"] for it in raw["items"]]
        by_name = {str(l): l for l in labels}
        self.items = [by_name.get(n, n) for n in index]
        self.left_out = list(raw["left_out"])
        self.complete = bool(raw["complete"])
        self.smallest_eigenvalue = raw["smallest_eigenvalue"]
        self.thresholds = {self.items[k]: it["thresholds"] for k, it in enumerate(raw["items"])}
        self.categories = {self.items[k]: np.asarray(it["categories"], dtype=np.int64)
                           for k, it in enumerate(raw["items"])}
        self.rho = self._frame(raw["rho"])
        self.se = self._frame(raw["se"])
        self.smoothed = self._frame(raw["smoothed"]) if raw["smoothed"] is not None else None
        self.missing = raw.get("missing", "pairwise")
        self.cases = raw.get("cases")
        self.acov_labels = list(raw["acov_labels"]) if raw.get("acov_labels") is not None else None
        self.acov_cases = raw.get("acov_cases")
        total = raw.get("acov_total")
        self.n_obs = int(total) if total is not None and float(total).is_integer() else total
        self.acov_note = raw.get("acov_note", "")
        self.acov = None
        if raw.get("acov") is not None:
            self.acov = raw["acov"]
            if from_pandas:
                import pandas as pd
                self.acov = pd.DataFrame(raw["acov"], index=self.acov_labels, columns=self.acov_labels)
        rows = [self._pair_row(p) for p in raw["pairs"]]
        if from_pandas:
            import pandas as pd
            self.pairs = pd.DataFrame(rows, columns=_PAIR_COLUMNS)
        else:
            self.pairs = rows

    def _frame(self, array):
        if not self._from_pandas:
            return array
        import pandas as pd
        return pd.DataFrame(array, index=list(self.items), columns=list(self.items))

    def _pair_row(self, p):
        # The columns of pairs.csv of `quorvant matrix` as the library
        # fills them, the items under the caller's labels, then the whole fit.
        row = dict(zip(_quorvant.pair_columns, p["row"]))
        row["item1"] = self.items[p["item1"]]
        row["item2"] = self.items[p["item2"]]
        row["fit"] = PolychoricResult(p["fit"]) if p["fit"] is not None else None
        return row

    def to_dict(self):
        """All results as plain Python values (lists, floats, None), ready for JSON."""

        def plain_matrix(m):
            if m is None:
                return None
            a = np.asarray(m, dtype=float)
            return [[None if np.isnan(v) else float(v) for v in row] for row in a]

        rows = self.pairs.to_dict("records") if self._from_pandas else self.pairs
        pairs = []
        for row in rows:
            row = dict(row)
            row["fit"] = row["fit"].to_dict() if row["fit"] is not None else None
            pairs.append(row)
        return {
            "items": [str(i) for i in self.items],
            "method": self.method,
            "model": self.model,
            "rho": plain_matrix(self.rho),
            "se": plain_matrix(self.se),
            "smallest_eigenvalue": self.smallest_eigenvalue,
            "smoothed": plain_matrix(self.smoothed),
            "thresholds": {str(k): v.tolist() for k, v in self.thresholds.items()},
            "categories": {str(k): v.tolist() for k, v in self.categories.items()},
            "left_out": list(self.left_out),
            "complete": self.complete,
            "missing": self.missing,
            "cases": self.cases,
            "acov": plain_matrix(self.acov),
            "acov_labels": self.acov_labels,
            "acov_cases": self.acov_cases,
            "n_obs": self.n_obs,
            "acov_note": self.acov_note,
            "pairs": pairs,
        }

    def __repr__(self):
        done = len(self._raw["pairs"])
        ev = "None" if self.smallest_eigenvalue is None else f"{self.smallest_eigenvalue:.4f}"
        return (f"MatrixResult({len(self.items)} items, {done} pairs, method={self.method!r}, model={self.model!r}, "
                f"complete={self.complete}, smallest_eigenvalue={ev})")


# The columns of MatrixResult.pairs: those of pairs.csv, then the whole fit.
_PAIR_COLUMNS = list(_quorvant.pair_columns) + ["fit"]


def _pairs_argument(pairs, labels):
    """Index pairs (into the selected items) from pairs of names or column positions."""
    position = {}
    for k, label in enumerate(labels):
        position[label] = k
    out = []
    try:
        pairs = list(pairs)
    except TypeError:
        raise TypeError("pairs must be a list of (item, item) pairs") from None
    for p in pairs:
        try:
            a, b = p
        except (TypeError, ValueError):
            raise TypeError(f"pairs must be a list of (item, item) pairs; found {p!r}") from None
        ends = []
        for x in (a, b):
            if isinstance(x, np.integer):
                x = int(x)
            if x not in position:
                raise ValueError(f"pair {p!r}: unknown item {x!r}")
            ends.append(position[x])
        if ends[0] == ends[1]:
            raise ValueError(f"pair {p!r} names the same item twice")
        out.append((min(ends), max(ends)))
    return out


@_with_preset(matrix=True)
def polychoric_matrix(data, *, method="two_step", jobs=None, items=None, smooth=False, pairs=None,
                      standard_errors=True, ci=None, max_evaluations=5000, min_cases=10, weights=None, model="exact",
                      thresholds="pair", acov=False, missing=None, two_step_se="robust", correct=0,
                      correct_tables="all", like=None):
    """The polychoric correlation matrix of the items (columns) of a data set.

    Every pair of items gets the table of the cases that answered both
    (pairwise deletion; ``missing="listwise"`` takes the cases that answered
    every item) and its polychoric correlation; the numbers are those
    of ``quorvant matrix`` on the same data, bit for bit. Pairs are fitted in
    `jobs` threads with the GIL released; Ctrl-C stops the run
    (KeyboardInterrupt) within a fraction of a second.

    Parameters
    ----------
    data : pandas DataFrame or array_like, shape (cases, items)
        Integer category codes, one row per case; NaN or None (pandas: NA)
        for a missing response. Each item's categories are its distinct
        codes in increasing order; an item with fewer than 2 or more than
        ``max_categories(model)`` of them (10 with the grid, 20 with the
        exact model) is left out with a warning.
    method : {"two_step", "joint"}
        Two-step estimation (thresholds from each pair's marginal
        proportions) or joint maximum likelihood of rho and the thresholds.
    jobs : int, optional
        Pairs fitted at once (threads); by default the number of cores.
        The results do not depend on it.
    items : list, optional
        The items to use, in this order: column names of a DataFrame, column
        numbers of an array.
    smooth : bool
        Also compute the nearest positive-definite correlation matrix
        (``smoothed``).
    pairs : list of (item, item), optional
        Compute only these pairs (names or column numbers as in `items`), to
        split a large matrix across processes or machines; combine the
        shares with :func:`combine_matrices`. :func:`split_pairs` gives a
        ready split.
    standard_errors : bool
        Run each pair's error analysis.
    ci : float, optional
        Level of each pair's profile-likelihood interval of rho; none by
        default (as ``quorvant matrix``).
    max_evaluations : int
        Most evaluations of G2 per pair.
    min_cases : int
        Fewest cases answering both items for an estimate.
    weights : array_like, optional
        A non-negative weight per case.
    model : {"exact", "grid"}
        The likelihood model of every pair (see :func:`polychoric`); the
        exact bivariate normal by default.
    thresholds : {"pair", "item"}
        Two-step estimation: each pair's thresholds from the margins of its
        own table (``"pair"``), or each item's from every case that answered
        it (``"item"``), held in every pair, as programs that take each
        variable's thresholds from all its cases do; the robust standard
        errors then count those cases too. With complete data both give the
        same numbers. ``"item"`` with ``method="joint"`` is a ValueError.
    acov : bool
        Also compute the asymptotic covariance matrix of all thresholds and
        correlations (``acov``, ``acov_labels``, ``n_obs``), the weight
        matrix of an SEM program's WLS estimators; the numbers are those of
        ``acov.csv`` of ``quorvant matrix --acov``. It needs two-step
        estimation and listwise deletion (its default): ``method="joint"``
        or ``missing="pairwise"`` with it is a ValueError. Computed for the
        whole matrix; the parts of a split (``pairs=``) keep what
        :func:`combine_matrices` completes it from.
    missing : {None, "pairwise", "listwise"}
        The cases of each pair: those that answered both of its items
        (``"pairwise"``, the default without `acov`) or those that answered
        every item (``"listwise"``, the default with `acov`).
    two_step_se : {"robust", "conditional"}
        The standard error of each two-step rho (see :func:`polychoric`);
        `acov` needs the robust one.
    correct : float
        A zero-cell correction of every pair's table (see
        :func:`polychoric`), 0 (none) by default. With
        ``correct_tables="all"`` the table is that of every category of
        both items: a category none of the pair's cases uses gets `correct`
        in each of its cells. The pair's ``notes`` say how many cells were
        filled.
    correct_tables : {"all", "2x2"}
        The tables `correct` touches (see :func:`polychoric`).
    like : {None, "lavaan", "psych", "polycor"}
        Compute the matrix as that program does by default: lavaan's
        ``lavCor`` (item thresholds, listwise, 0.5 in a 2 x 2 table's empty
        cell, no standard errors), psych's ``polychoric`` (item thresholds,
        pairwise, smoothed, no standard errors) or polycor's ``hetcor``
        (each pair's thresholds, listwise, conditional standard errors,
        smoothed), all two-step with the exact model. Arguments given
        beside it override it. See docs/PEERS.md.

    Returns
    -------
    MatrixResult
        ``rho``, ``se`` (DataFrames when a DataFrame came in, else arrays with
        the ``items`` list), ``pairs`` (per-pair results), ``thresholds``,
        ``smallest_eigenvalue``, ``smoothed``, ``acov`` (with `acov`),
        ``to_dict()``.

    Raises
    ------
    ValueError
        Data that is not 2-D, codes that are not whole numbers, unknown
        items or pairs, fewer than 2 usable items.
    TypeError
        Values that are not numbers, options of the wrong type.
    KeyboardInterrupt
        Ctrl-C during the computation.

    Examples
    --------
    >>> import numpy as np, quorvant
    >>> rng = np.random.default_rng(1)
    >>> latent = rng.normal(size=(500, 1)) + rng.normal(size=(500, 3))
    >>> codes = np.digitize(latent, [-1.5, 0, 1.5])  # 4 categories, 0..3
    >>> m = quorvant.polychoric_matrix(codes, jobs=1)
    >>> m.rho.round(3)
    array([[1.   , 0.492, 0.441],
           [0.492, 1.   , 0.518],
           [0.441, 0.518, 1.   ]])
    >>> m.items, round(m.smallest_eigenvalue, 3)
    ([0, 1, 2], 0.471)
    """
    two_step = _method(method)
    model = _choice(model, "model", _MODELS)
    two_step_se = _choice(two_step_se, "two_step_se", _TWO_STEP_SE)
    correct = _correct(correct)
    correct_tables = _choice(correct_tables, "correct_tables", _CORRECTED_TABLES)
    if thresholds not in _IDS["threshold_sources"]:
        raise ValueError(f"thresholds must be {' or '.join(_quoted(_IDS['threshold_sources']))}, not {thresholds!r}")
    if missing is not None and missing not in _IDS["missing_data"]:
        raise ValueError(f"missing must be {', '.join(_quoted(_IDS['missing_data']))} or None, not {missing!r}")
    if not isinstance(acov, (bool, np.bool_)):
        raise TypeError(f"acov must be True or False, not {acov!r}")
    acov = bool(acov)
    # The rules of the options together (item thresholds and the asymptotic
    # covariance matrix with joint estimation, ...) are the library's
    # (MatrixOptions::check); the module raises them in these arguments' words.
    if jobs is None:
        jobs = os.cpu_count() or 1
    jobs = _positive_int(jobs, "jobs", maximum=_MOST_JOBS)
    max_evaluations = _positive_int(max_evaluations, "max_evaluations", maximum=_MOST_EVALUATIONS)
    min_cases = _positive_int(min_cases, "min_cases", minimum=0, maximum=_MOST_CASES)
    level = _level(ci)
    values, names, labels, from_pandas = _data_columns(data, items)
    _check_codes(values, labels)
    if values.shape[1] < 2:
        raise ValueError(f"the data has {values.shape[1]} item{'s' if values.shape[1] != 1 else ''}; "
                         "at least 2 are needed")
    w = _weights(weights, values.shape[0])
    chosen = _pairs_argument(pairs, labels) if pairs is not None else None
    # Pairs are given in the selected items; the library counts only the
    # usable ones, so the pairs are renumbered after the items are coded.
    usable = _usable_items(values, model)
    if sum(usable) < 2:
        raise ValueError(f"{sum(usable)} usable item{'s' if sum(usable) != 1 else ''}; expected at least 2 "
                         f"items with {MIN_CATEGORIES} to {max_categories(model)} categories")
    if chosen is not None:
        renumber = {k: i for i, k in enumerate(k for k in range(len(usable)) if usable[k])}
        chosen = [(renumber[a], renumber[b]) for a, b in chosen if a in renumber and b in renumber]
    raw = _quorvant.matrix(values, names, w, _method_name(two_step), bool(standard_errors), level, max_evaluations,
                           min_cases, jobs, chosen, bool(smooth), model, thresholds=thresholds, acov=acov,
                           missing=missing, two_step_se=two_step_se, correct=correct, correct_tables=correct_tables)
    # What combine_matrices needs to compute the asymptotic covariance
    # matrix of the parts from their data.
    raw["options"] = {"standard_errors": bool(standard_errors), "interval_level": level,
                      "max_evaluations": max_evaluations, "min_cases": min_cases, "thresholds": thresholds,
                      "acov": acov, "missing": missing, "two_step_se": two_step_se, "correct": correct,
                      "correct_tables": correct_tables}
    for message in raw["left_out"]:
        warnings.warn(message, stacklevel=2)
    result = MatrixResult(raw, labels, from_pandas, _method_name(two_step), bool(smooth), model)
    if from_pandas:
        _declared_labels(result, data)
    return result


def _weights(weights, cases):
    """The case weights as a list of floats, or None."""
    if weights is None:
        return None
    w = _as_numbers(weights, "weights").ravel()
    if w.size != cases:
        raise ValueError(f"weights has {w.size} values for {cases} cases")
    if not np.all(np.isfinite(w) & (w >= 0)):
        raise ValueError("weights must be finite and non-negative")
    return w.tolist()


def _declared_labels(result, data):
    """The categories of ordered Categorical items as their labels, in the declared order."""
    declared = {}
    for item in result.items:
        column = data[item]
        if _is_categorical(column) and column.cat.ordered:
            declared[item] = np.asarray(column.cat.categories)
    if not declared:
        return
    for item, labels in declared.items():
        result.categories[item] = labels[result.categories[item]]
    for k in range(len(result.pairs)):
        for end in ("1", "2"):
            item = result.pairs.at[k, "item" + end]
            if item in declared:
                codes = result.pairs.at[k, "categories" + end]
                result.pairs.at[k, "categories" + end] = [declared[item][c] for c in codes]


def _usable_items(values, model):
    """Whether each column has 2 to max_categories(model) distinct codes."""
    most = max_categories(model)
    usable = []
    for k in range(values.shape[1]):
        column = values[:, k]
        n = np.unique(column[~np.isnan(column)]).size
        usable.append(MIN_CATEGORIES <= n <= most)
    return usable


def split_pairs(items, parts):
    """All pairs of a matrix split into `parts` shares of about equal size.

    The shares are those of ``quorvant matrix --shard K/N``: share k holds
    the pairs whose position in the order (0, 1), (0, 2), ..., (1, 2), ... is
    k modulo `parts`.

    Parameters
    ----------
    items : int or list
        The number of items, or the items (names or column numbers).
    parts : int
        Number of shares.

    Returns
    -------
    list of list of (item, item)
        One list of pairs per share, for ``polychoric_matrix(pairs=...)``.

    Examples
    --------
    >>> import quorvant
    >>> quorvant.split_pairs(["a", "b", "c", "d"], 2)
    [[('a', 'b'), ('a', 'd'), ('b', 'd')], [('a', 'c'), ('b', 'c'), ('c', 'd')]]
    """
    labels = list(range(items)) if isinstance(items, numbers.Integral) else list(items)
    parts = _positive_int(parts, "parts")
    return [[(labels[a], labels[b]) for a, b in _quorvant.shard_pairs(len(labels), k, parts)]
            for k in range(1, parts + 1)]


def _odd_parts(keys):
    """The positions whose key differs from that of most parts and that key;
    (None, the groups) without a majority; None when all agree. The library
    groups the keys as ``quorvant merge`` groups its shards."""
    found, most = _quorvant.group_keys([str(k) for k in keys])
    groups = dict(found)
    if len(groups) < 2:
        return None
    if most is None:
        return None, groups
    key = found[most][0]
    return [k for g, v in found if g != key for k in v], key


def _check_parts(parts):
    """The checks of ``quorvant merge``: one data set (the fingerprint of the
    data and the options), every value in its domain."""
    odd = _odd_parts([p._raw.get("fingerprint") for p in parts])
    if odd is not None:
        found, most = odd
        if found is None:
            listed = "; ".join(f"part{'s' if len(v) > 1 else ''} {', '.join(map(str, v))}: fingerprint {g}"
                               for g, v in most.items())
            raise ValueError("the parts come from different data or options, and no majority shows which are odd "
                             f"({listed})")
        which = ", ".join(str(k) for k in found)
        raise ValueError(f"part{'s' if len(found) > 1 else ''} {which} (counted from 0) "
                         f"{'were' if len(found) > 1 else 'was'} computed from other data or options than the others "
                         f"(fingerprint {parts[found[0]]._raw.get('fingerprint')}, the others' {most})")
    for k, p in enumerate(parts):
        n = len(p._raw["items"])
        for j, pair in enumerate(p._raw["pairs"]):
            where = f"part {k}, pair {j}"

            def bad(field, expected, value):
                raise ValueError(f"{where}: {field} must be {expected}, found {value!r}")

            for field in ("item1", "item2", "cases"):
                v = pair.get(field)
                if isinstance(v, bool) or not isinstance(v, numbers.Integral) or v < 0:
                    bad(field, "a whole number from 0", v)
            if not pair["item1"] < pair["item2"] < n:
                bad("item2", f"an item above item1 and below {n}", pair["item2"])
            rho, se = pair.get("rho"), pair.get("se")
            if rho is not None and not (isinstance(rho, numbers.Real) and -1 <= rho <= 1):
                bad("rho", "a number from -1 to 1 or None", rho)
            if se is not None and not (isinstance(se, numbers.Real) and math.isfinite(se) and se >= 0):
                bad("se", "a finite non-negative number or None", se)


def combine_matrices(parts, *, smooth=None, data=None, weights=None, jobs=None):
    """One matrix from results computed for shares of its pairs.

    Parameters
    ----------
    parts : list of MatrixResult
        Results of :func:`polychoric_matrix` on the same data and options,
        each with its own ``pairs=`` share.
    smooth : bool, optional
        Compute the nearest positive-definite matrix (default: as the parts
        were asked).
    data : pandas DataFrame or array_like, optional
        Parts computed with ``acov=True`` only, and then needed: the data
        they were computed from (the same object or an equal one; the items
        the parts used are taken from it as they were). The asymptotic
        covariance matrix depends on every case's answers to all items at
        once, which no part holds; it is computed from the data here, as
        ``quorvant merge`` does from the data file. Data or weights other
        than the parts' are a ValueError.
    weights : array_like, optional
        The case weights the parts were computed with, if any.
    jobs : int, optional
        Threads for the asymptotic covariance matrix (default: the number of
        cores); the numbers do not depend on it.

    Returns
    -------
    MatrixResult
        The same numbers as one run over all pairs: rho, se, pairs (in the
        order of a whole run), the smallest eigenvalue when every pair is
        present, and with ``acov=True`` parts the asymptotic covariance
        matrix (``acov``, ``acov_labels``, ``n_obs``) when the parts hold
        every pair (``acov_note`` says why not otherwise).

    Raises
    ------
    ValueError
        Parts of different data or options, a pair in two parts; parts
        computed with ``acov=True`` without `data`, `data` for parts
        computed without it, or data that are not the parts' data.

    Examples
    --------
    >>> import numpy as np, quorvant
    >>> codes = np.digitize(np.random.default_rng(2).normal(size=(300, 4)), [-1, 0, 1])
    >>> shares = quorvant.split_pairs(4, 2)
    >>> parts = [quorvant.polychoric_matrix(codes, pairs=s, jobs=1) for s in shares]
    >>> whole = quorvant.combine_matrices(parts)
    >>> np.array_equal(whole.rho, quorvant.polychoric_matrix(codes, jobs=1).rho, equal_nan=True)
    True
    """
    parts = list(parts)
    if not parts or not all(isinstance(p, MatrixResult) for p in parts):
        raise TypeError("combine_matrices() takes a non-empty list of MatrixResult")
    first = parts[0]
    names = [it["name"] for it in first._raw["items"]]
    # The settings a user can see first, by name; then the fingerprint of
    # the data and of every option that changes a fit.
    for p in parts[1:]:
        if p.model != first.model:
            raise ValueError(f"the parts come from different models ({first.model!r} and {p.model!r})")
        if [it["name"] for it in p._raw["items"]] != names or p.method != first.method \
                or p._from_pandas != first._from_pandas or p.threshold_source != first.threshold_source:
            raise ValueError("the parts come from different data or methods")
    _check_parts(parts)
    seen = {}
    for p in parts:
        for pair in p._raw["pairs"]:
            key = (pair["item1"], pair["item2"])
            if key in seen:
                raise ValueError(f"the pair {first.items[key[0]]!r}, {first.items[key[1]]!r} is in two parts")
            seen[key] = pair
    n = len(names)
    ordered = [seen[k] for k in sorted(seen)]
    complete = len(ordered) == n * (n - 1) // 2
    smooth = first._smooth if smooth is None else bool(smooth)
    # The matrices as merge finishes the shards'.
    raw = dict(first._raw, pairs=ordered, complete=complete,
               **_quorvant.finish_parts(first._raw["items"], ordered, complete, smooth))
    options = first._raw.get("options", {})
    if options.get("acov"):
        if data is None:
            raise ValueError("the parts were computed with acov=True: give the data they were computed from "
                             "(combine_matrices(parts, data=..., weights=...)) for the asymptotic covariance matrix")
        if complete:
            raw.update(_combined_acov(first, ordered, data, weights, jobs, options))
        else:
            raw.update(acov=None, acov_labels=None, acov_cases=None, acov_total=None,
                       acov_note=f"the parts hold {len(ordered)} of the {n * (n - 1) // 2} pairs; the asymptotic "
                                 "covariance matrix needs them all")
    elif data is not None or weights is not None:
        raise ValueError("data= and weights= are for parts computed with acov=True (for the asymptotic covariance "
                         "matrix); these parts were computed without it")
    return MatrixResult(raw, first._labels, first._from_pandas, first.method, smooth, first.model)


def _combined_acov(first, ordered, data, weights, jobs, options):
    """The acov entries of a result combined from `ordered`, all the pairs of
    parts computed with acov=True, from their `data` and `weights`."""
    values, names, _, _ = _data_columns(data, list(first._labels))
    _check_codes(values, first._labels)
    w = _weights(weights, values.shape[0])
    jobs = _positive_int(os.cpu_count() or 1 if jobs is None else jobs, "jobs", maximum=_MOST_JOBS)
    return _quorvant.acov(values, names, w, first.method, options["standard_errors"], options["interval_level"],
                          options["max_evaluations"], options["min_cases"], jobs, False, first.model,
                          options["thresholds"], options["missing"], first._raw["items"], ordered,
                          first._raw["fingerprint"], two_step_se=options.get("two_step_se", "robust"),
                          correct=options.get("correct", 0.0), correct_tables=options.get("correct_tables", "all"))
