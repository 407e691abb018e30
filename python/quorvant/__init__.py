"""Polychoric correlations by exact maximum likelihood.

``quorvant`` estimates the polychoric correlation of two ordinal ratings:
the correlation of the bivariate normal distribution whose cut at each
rater's thresholds gives the observed table of counts. The estimates, their
standard errors and the fit tests are those of the QUORVANT program, bit for
bit (the module calls the same C++ library).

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
import math
import numbers

import numpy as np

from . import _quorvant

__all__ = [
    "polychoric",
    "PolychoricResult",
    "ChiSquaredTest",
    "Interval",
    "__version__",
]

__version__ = _quorvant.library_version

MIN_CATEGORIES = _quorvant.min_categories
MAX_CATEGORIES = _quorvant.max_categories

ChiSquaredTest = collections.namedtuple("ChiSquaredTest", ["chi_squared", "df", "p_value"])
ChiSquaredTest.__doc__ = """A chi-squared test: statistic, degrees of freedom, upper tail probability."""

Interval = collections.namedtuple("Interval", ["level", "lower", "upper", "lower_at_bound", "upper_at_bound"])
Interval.__doc__ = """A profile-likelihood confidence interval of rho.

A side that reaches the bound of the correlation (-1 or 1) holds the bound
and is flagged by ``lower_at_bound`` / ``upper_at_bound``."""

_METHODS = {"joint": False, "twostep": True, "two-step": True, "two_step": True}


def _method(method):
    if not isinstance(method, str):
        raise TypeError(f"method must be 'joint' or 'twostep', not {type(method).__name__}")
    key = method.lower()
    if key not in _METHODS:
        raise ValueError(f"method must be 'joint' or 'twostep', not {method!r}")
    return _METHODS[key]


def _positive_int(value, name, minimum=1):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if value < minimum:
        raise ValueError(f"{name} must be at least {minimum}, not {value}")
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


def _as_numbers(value, what):
    """A numpy array of float64 from anything numpy reads as numbers."""
    if hasattr(value, "to_numpy") and not isinstance(value, np.ndarray):
        try:
            value = value.to_numpy(dtype=float, na_value=np.nan)
        except (TypeError, ValueError):
            value = value.to_numpy()
    try:
        array = np.asarray(value)
    except ValueError as e:  # ragged nested lists
        raise ValueError(f"{what} is not a rectangular array: {e}") from None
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
        (see ``error_analysis``).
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
    pearson_x2, pearson_p : float
        Pearson's chi-squared of the model (same df) and its probability.
    log_likelihood : float
    independence : ChiSquaredTest
        The likelihood-ratio test of independence on (rows-1)(cols-1) df.
    rho_zero_test : ChiSquaredTest or None
        The likelihood-ratio test of rho = 0 on 1 df, when the fit converged.
    interval : Interval or None
        The profile-likelihood confidence interval of rho, when computed.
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
    evaluations, evaluations_error_analysis : int
        Evaluations of G2 in the search and in the error analysis.
    method : str
        "joint" or "twostep".
    n : float
        Number of cases (sum of the counts fitted).
    dropped_rows, dropped_cols : list of int
        Categories (0-based, of the table given) that no case uses, left out.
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
        self.g2 = raw["g2"]["chi_squared"]
        self.df = raw["g2"]["df"]
        self.p_value = raw["g2"]["p_value"]
        self.pearson_x2 = raw["pearson_x2"]["chi_squared"]
        self.pearson_p = raw["pearson_x2"]["p_value"]
        self.log_likelihood = raw["log_likelihood"]
        self.independence = ChiSquaredTest(**raw["independence"])
        self.rho_zero_test = ChiSquaredTest(**raw["rho_zero_test"]) if raw["rho_zero_test"] is not None else None
        self.interval = Interval(**raw["interval"]) if raw["interval"] is not None else None
        self.pearson_r = raw["pearson_r"]
        self.observed = raw["observed"]
        self.expected = raw["expected"]
        self.adjusted_residuals = raw["adjusted_residuals"]
        self.status = raw["status"]
        self.converged = raw["status"] == "converged"
        self.error_analysis = raw["error_analysis"]
        self.message = raw["message"]
        self.evaluations = raw["evaluations"]
        self.evaluations_error_analysis = raw["evaluations_error_analysis"]
        self.method = "twostep" if raw["two_step"] else "joint"
        self.parameters = raw["parameters"]
        self.n = float(self.observed.sum()) if self.observed is not None else 0.0
        self.dropped_rows = list(raw["dropped_rows"])
        self.dropped_cols = list(raw["dropped_cols"])
        self.categories = categories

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
        "pearson_p", "log_likelihood", "independence", "rho_zero_test", "interval", "pearson_r", "observed",
        "expected", "adjusted_residuals", "status", "converged", "error_analysis", "message", "evaluations",
        "evaluations_error_analysis", "method", "parameters", "n", "dropped_rows", "dropped_cols", "categories",
    )

    def __repr__(self):
        se = "None" if self.se is None else f"{self.se:.4f}"
        return (f"PolychoricResult(rho={self.rho:.4f}, se={se}, g2={self.g2:.4f}, df={self.df}, "
                f"p_value={self.p_value:.4f}, method={self.method!r}, status={self.status!r}, "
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


def _table_from_codes(x, y):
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
    xs, ys = xs[both], ys[both]
    if xs.size == 0:
        raise ValueError("no case has both x and y")
    categories = []
    indices = []
    for name, v in (("x", xs), ("y", ys)):
        codes, index = np.unique(v, return_inverse=True)
        if not MIN_CATEGORIES <= codes.size <= MAX_CATEGORIES:
            raise ValueError(f"{name} has {codes.size} distinct codes among the cases with both values; "
                             f"each variable needs {MIN_CATEGORIES} to {MAX_CATEGORIES} categories")
        categories.append(codes.astype(np.int64) if np.all(np.abs(codes) < 2**53) else codes)
        indices.append(index)
    table = np.zeros((categories[0].size, categories[1].size))
    np.add.at(table, (indices[0], indices[1]), 1.0)
    return table, (categories[0], categories[1])


def polychoric(table=None, *, x=None, y=None, method="joint", max_evaluations=5000, start=None,
               drop_empty=True, standard_errors=True, ci=0.95):
    """Polychoric correlation of a table of counts or of two columns of codes.

    The correlation, the two raters' thresholds, their standard errors and
    the fit tests, by maximum likelihood over the 51-point latent grid (the
    same computation as the ``quorvant`` program, bit for bit). The
    computation releases the GIL; Ctrl-C interrupts it.

    Parameters
    ----------
    table : array_like, shape (r, c), optional
        Counts: rows are rater 1's categories, columns rater 2's, each in
        their order on the scale, 2 to 10 of each. Anything numpy turns into
        a 2-D array of non-negative numbers (lists, arrays, a DataFrame such
        as ``pandas.crosstab``'s). Counts need not be whole (case weights).
    x, y : array_like, 1-D, optional
        Instead of `table`: the two variables' integer category codes, case
        by case. A case missing either value (NaN or None) is left out; each
        variable's categories are its distinct codes among the remaining
        cases, in increasing order.
    method : {"joint", "twostep"}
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
        categories), a negative, NaN or infinite count, non-integer codes,
        bad options, or (with ``drop_empty=False``) an unused category.
    TypeError
        Values that are not numbers, or options of the wrong type.

    Notes
    -----
    A fit that reaches the evaluation limit is returned, not raised: check
    ``status`` (``converged`` is False) and ``error_analysis``.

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
    ...                         y=[1, 2, 3, 3, 2, 1, 2, 2, 2, 3], method="twostep")
    >>> round(r.rho, 4), r.categories[0].tolist()
    (0.8733, [1, 2, 3])
    """
    two_step = _method(method)
    max_evaluations = _positive_int(max_evaluations, "max_evaluations")
    level = _level(ci)
    if not isinstance(drop_empty, (bool, np.bool_)):
        raise TypeError(f"drop_empty must be True or False, not {type(drop_empty).__name__}")
    categories = None
    if table is not None:
        if x is not None or y is not None:
            raise TypeError("give either a table or x and y, not both")
        counts = _as_numbers(table, "the table")
        if counts.ndim != 2:
            raise ValueError(f"the table must be 2-dimensional (rows x columns of counts); got {counts.ndim} "
                             f"dimension{'s' if counts.ndim != 1 else ''} with shape {counts.shape}")
    elif x is not None and y is not None:
        counts, categories = _table_from_codes(x, y)
    else:
        raise TypeError("polychoric() needs a table of counts, or both x= and y=")
    rho, t1, t2 = _start_values(start, two_step)
    raw = _quorvant.fit_table(counts, two_step, max_evaluations, rho, t1, t2, bool(drop_empty),
                              bool(standard_errors), level)
    if categories is not None and (raw["dropped_rows"] or raw["dropped_cols"]):
        categories = None  # cannot happen: every code is observed
    return PolychoricResult(raw, categories)
