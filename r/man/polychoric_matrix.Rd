\name{polychoric_matrix}
\alias{polychoric_matrix}
\alias{print.quorvant_matrix}
\alias{as.data.frame.quorvant_matrix}
\title{Polychoric Correlation Matrix of Many Ordered Items}
\description{
The polychoric correlation matrix of the columns of a data frame of ordered
items, with standard errors, thresholds and, on request, the asymptotic
covariance matrix of the two-step estimates: the input of a factor analysis
(\code{psych::fa(r = m$rho, n.obs = m$n.obs)}) or of a structural equation
model (\code{lavaan(sample.cov = m$rho, sample.nobs = m$n.obs, NACOV =
m$acov, \dots)}). Each pair's estimate is the fit of the pair's table, to
the bit what the program's \code{quorvant matrix} writes with the same
model.
}
\usage{
polychoric_matrix(data, method = c("two.step", "joint"), model = c("exact", "grid"),
                  missing = c("pairwise", "listwise"), thresholds = c("pair", "item"),
                  smooth = FALSE, jobs = 1L, acov = FALSE, std.err = TRUE, ci = NULL,
                  weights = NULL, min.cases = 10L, max.evaluations = 5000L,
                  progress = interactive(), two.step.se = c("robust", "conditional"),
                  correct = 0, correct.tables = c("all", "2x2"), like = NULL)

\method{print}{quorvant_matrix}(x, digits = 3, \dots)
\method{as.data.frame}{quorvant_matrix}(x, row.names = NULL, optional = FALSE, \dots)
}
\arguments{
  \item{data}{a data frame (or matrix) with one column per item: ordered
    factors (in their declared order), factors (in the order of their
    levels), whole numbers (in numeric order) or labelled values (by their
    numeric codes); \code{NA} is a missing response. Items of fewer than 2
    or more categories than the model takes are left out, with a warning.}
  \item{method}{\code{"two.step"}: each pair's thresholds from its margins,
    rho alone estimated; \code{"joint"}: rho and the thresholds by maximum
    likelihood.}
  \item{model}{\code{"exact"} (the default: the bivariate normal, items of
    2 to 20 categories) or \code{"grid"} (the 51-point latent grid, 2 to
    10).}
  \item{missing}{\code{"pairwise"}: each pair from the cases that answered
    both items; \code{"listwise"}: every pair from the cases that answered
    every item. Unset, pairwise, or listwise with \code{acov = TRUE}.}
  \item{thresholds}{two-step estimation: each pair's thresholds from its own
    table (\code{"pair"}) or each item's from every case that answered it
    (\code{"item"}).}
  \item{smooth}{also compute the nearest positive-definite correlation
    matrix (\code{rho.smoothed}).}
  \item{jobs}{threads fitting pairs at once; the results do not depend on
    it.}
  \item{acov}{compute the asymptotic covariance matrix of all thresholds and
    correlations (two-step estimation and listwise deletion).}
  \item{std.err}{compute each pair's standard error.}
  \item{ci}{level of each pair's profile-likelihood interval, or \code{NULL}.}
  \item{weights}{one non-negative case weight per row, or \code{NULL}.}
  \item{min.cases}{a pair answered by fewer cases gets no estimate.}
  \item{max.evaluations}{most evaluations of G2 per fit.}
  \item{progress}{show a progress bar on a run that lasts (by default in
    interactive sessions only).}
  \item{two.step.se}{the standard error of a two-step rho: \code{"robust"}
    (it counts the thresholds' uncertainty) or \code{"conditional"} (the
    thresholds taken as known, as polycor gives it); \code{acov = TRUE}
    needs the robust one.}
  \item{correct}{a zero-cell correction: added to the empty cells of each
    pair's table before the fit (0, none, by default; psych adds 0.5).
    With \code{correct.tables = "all"} the table keeps every category of
    both items, and a category none of the pair's cases uses gets
    \code{correct} in each of its cells; the pair's \code{notes} say how
    many cells were filled.}
  \item{correct.tables}{\code{"all"}: every empty cell of every table
    (psych's form); \code{"2x2"}: only the one empty cell of a 2 x 2 table,
    with \code{correct} taken from the two cells beside it and added to the
    one diagonal to it, so that the margins stay (lavaan's \code{zero.add}
    with \code{zero.keep.margins}).}
  \item{like}{\code{"lavaan"}, \code{"psych"} or \code{"polycor"}: compute
    the matrix as \code{lavaan::lavCor}, \code{psych::polychoric} or
    \code{polycor::hetcor} do by default (thresholds, zero-cell correction,
    deletion, standard error and smoothing, with the exact model; see
    docs/PEERS.md). Arguments given beside it override it.}
  \item{x}{a \code{"quorvant_matrix"} object.}
  \item{digits}{digits printed.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{\dots}{not used.}
}
\value{
An object of class \code{"quorvant_matrix"}, a list with
\item{rho}{the correlation matrix, named by the items (\code{NA} where a pair
  has no estimate).}
\item{se}{the standard errors, same shape.}
\item{pairs}{a data frame, one row per pair, with the columns of the
  program's \code{pairs.csv} and the Python module's \code{pairs}, under the
  same names: \code{item1}, \code{item2}, \code{n}, \code{rho}, \code{se},
  \code{categories1}, \code{categories2} (list columns of codes), \code{g2},
  \code{df}, \code{p_value}, \code{pearson_x2} (for a pair with an estimate),
  \code{status}, \code{evaluations_search},
  \code{evaluations_error_analysis} (for a pair that was fitted),
  \code{notes}, \code{interval_lower}, \code{interval_upper},
  \code{rho_zero_statistic}, \code{rho_zero_p_value},
  \code{pearson_x2_p_value}, \code{at_boundary} and \code{se_method};
  \code{NA} where a cell is empty (also \code{as.data.frame}).}
\item{tau}{each item's thresholds (from every case that answered it), one row
  per item as in \code{psych::polychoric}'s \code{tau}.}
\item{categories, counts}{each item's categories (levels or codes) and their
  counts.}
\item{n.obs}{the cases behind the pairs: all of them (pairwise deletion) or
  those that answered every item (listwise); with \code{acov = TRUE}, the
  total weight of those cases (their number without weights), the N by
  which the asymptotic covariance matrix is scaled and that lavaan's
  \code{sample.nobs} must be given.}
\item{acov}{with \code{acov = TRUE}: the asymptotic covariance matrix of the
  thresholds (\code{"A1|t1"}, \dots) and correlations (\code{"A1~~A2"},
  \dots), N times the covariance matrix of the estimates; \code{acov.note}
  says why it is missing otherwise.}
\item{rho.smoothed, smallest.eigenvalue}{the nearest positive-definite
  matrix (\code{smooth = TRUE}) and the smallest eigenvalue of \code{rho}.}
\item{left.out, method, model, missing, complete, call}{items left out, and
  how the matrix was computed.}
}
\section{Errors and interrupts}{
Malformed data and options the library refuses are R errors, with the
library's words. An interrupt (Ctrl-C) stops the run promptly: no pair is
started after it, and the pairs under way end first.
}
\seealso{\code{\link{polychoric}} for one table.}
\examples{
if (requireNamespace("psych", quietly = TRUE)) {
  items <- psych::bfi[1:500, 1:10]
  m <- polychoric_matrix(items)
  m
  head(m$pairs)
  m$tau
  f <- psych::fa(r = m$rho, nfactors = 2, n.obs = m$n.obs, rotate = "varimax")
  f$loadings
}
}
\keyword{multivariate}
