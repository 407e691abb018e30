\name{polychoric}
\alias{polychoric}
\alias{print.quorvant_polychoric}
\alias{summary.quorvant_polychoric}
\alias{print.summary.quorvant_polychoric}
\alias{coef.quorvant_polychoric}
\alias{vcov.quorvant_polychoric}
\alias{confint.quorvant_polychoric}
\alias{logLik.quorvant_polychoric}
\alias{nobs.quorvant_polychoric}
\alias{as.data.frame.quorvant_polychoric}
\title{Polychoric Correlation of Two Ordered Ratings}
\description{
The polychoric correlation of a contingency table of counts, or of two
ordered variables, by maximum likelihood under the bivariate normal (or
over the 51-point latent grid), with each rater's thresholds, standard
errors, a profile-likelihood interval and fit tests. With the same model,
every figure is the one the \code{quorvant} program computes for the same
table, to the bit.
}
\usage{
polychoric(x, y = NULL, method = c("joint", "two.step"), model = c("exact", "grid"),
           ci = 0.95, std.err = TRUE, two.step.se = c("robust", "conditional"),
           max.evaluations = 5000L, drop.empty = TRUE, correct = 0,
           correct.tables = c("all", "2x2"), like = NULL)

\method{print}{quorvant_polychoric}(x, digits = 4, \dots)
\method{summary}{quorvant_polychoric}(object, \dots)
\method{coef}{quorvant_polychoric}(object, \dots)
\method{vcov}{quorvant_polychoric}(object, \dots)
\method{confint}{quorvant_polychoric}(object, parm, level = 0.95, \dots)
\method{logLik}{quorvant_polychoric}(object, \dots)
\method{nobs}{quorvant_polychoric}(object, \dots)
\method{as.data.frame}{quorvant_polychoric}(x, row.names = NULL, optional = FALSE, \dots)
}
\arguments{
  \item{x}{a contingency table or matrix of counts (rows: rater 1's
    categories, columns: rater 2's, each in their order on the scale; counts
    need not be whole numbers), or the first of two variables, or a data
    frame of two columns (the two variables).}
  \item{y}{the second variable, when \code{x} is the first. Variables are
    ordered factors (taken in their declared order), factors (in the order
    of their levels) or whole numbers (in numeric order); a case missing
    either value is left out, and each variable's categories are those the
    remaining cases use.}
  \item{method}{\code{"joint"}: rho and all thresholds by maximum
    likelihood; \code{"two.step"}: thresholds from the marginal proportions,
    rho alone estimated.}
  \item{model}{\code{"exact"} (the default): the bivariate normal itself
    (2 to 20 categories per rater); \code{"grid"}: the 51-point latent grid
    (2 to 10 categories), as the program fits \code{INPUT.qv} tables.}
  \item{ci}{level of the profile-likelihood interval of rho; \code{NULL} for
    none.}
  \item{std.err}{run the error analysis (standard errors and covariance
    matrix).}
  \item{two.step.se}{two-step estimation: the robust standard error (a
    sandwich of case-wise scores that counts the uncertainty of the
    thresholds) or the conditional one (thresholds taken as known, as the
    program reports it).}
  \item{max.evaluations}{most evaluations of G2 in the search, and again in
    the error analysis.}
  \item{drop.empty}{leave out a category no case uses (named in
    \code{dropped.rows}, \code{dropped.cols} and \code{message}); with
    \code{FALSE} such a table is an error.}
  \item{correct}{a zero-cell correction: added to the empty cells of the
    table before the fit (0, none, by default); \code{corrected.cells} says
    how many were filled, and \code{observed} is the corrected table.}
  \item{correct.tables}{\code{"all"}: every empty cell (psych's form);
    \code{"2x2"}: only the one empty cell of a 2 x 2 table, the margins
    kept (lavaan's).}
  \item{like}{\code{"lavaan"}, \code{"psych"} or \code{"polycor"}: fit the
    table as that package does by default (two-step, the exact model, its
    zero-cell correction and standard error); arguments given beside it
    override it.}
  \item{object}{a \code{"quorvant_polychoric"} object.}
  \item{digits}{digits printed.}
  \item{parm}{parameters (names or numbers of \code{coef}); all by default.}
  \item{level}{confidence level.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{\dots}{not used.}
}
\value{
An object of class \code{"quorvant_polychoric"}, a list with
\item{rho}{the polychoric correlation.}
\item{se}{its standard error (\code{NA} without a complete error analysis),
  of the kind \code{se.method} names (\code{"model_based"},
  \code{"robust"} or \code{"conditional"}).}
\item{row.cuts, col.cuts}{each rater's thresholds.}
\item{row.cuts.se, col.cuts.se}{their standard errors (joint estimation).}
\item{var}{covariance matrix of the estimates: rho and, in joint estimation,
  the thresholds (\code{vcov}).}
\item{n}{number of cases (the sum of the counts).}
\item{chisq, df, p.value}{the likelihood-ratio chi-squared (G2) of the model
  against the table, its degrees of freedom and upper tail probability.}
\item{G2, X2, independence, rho.zero.test}{named vectors
  (\code{statistic}, \code{df}, \code{p.value}) of the likelihood-ratio and
  Pearson tests of the model, the G2 of independence and the
  likelihood-ratio test of rho = 0.}
\item{loglik}{the log-likelihood (\code{logLik}).}
\item{observed, expected, residuals}{the table fitted, its expected counts
  and adjusted residuals.}
\item{interval, wald.interval}{the profile-likelihood interval of rho and the
  Wald interval on Fisher's z scale, at level \code{ci}.}
\item{status, error.analysis, at.boundary, message}{how the fit ended:
  \code{"converged"}, \code{"limit_in_search"} or
  \code{"limit_in_error_analysis"}; how the error analysis ended
  (\code{"complete"}, \code{"singular"}, \code{"rho_at_bound"}, \dots);
  whether the likelihood does not exclude |rho| = 1; notes.}
\item{method, model, evaluations, table, call}{what was fitted and how.}

\code{coef} gives the parameters estimated (rho, and the thresholds in joint
estimation), \code{vcov} their covariance matrix. \code{confint} gives the
profile-likelihood interval of rho when the fit computed one at that level,
and otherwise the Wald interval on Fisher's z scale,
tanh(atanh(rho) -+ q se / (1 - rho^2)); thresholds get Wald intervals. Its
attribute \code{"method"} says which.
}
\section{Errors and interrupts}{
A malformed table, a category no case uses with \code{drop.empty = FALSE}
and malformed arguments are R errors, with the words of the program and the
library. A fit that reaches the evaluation limit is returned with its
\code{status}. An interrupt (Ctrl-C) stops a fit at once.
}
\seealso{\code{\link{polychoric_matrix}} for many items.}
\examples{
# A table of counts: two observers rating 100 cases on a three-point scale.
tab <- matrix(c(20, 5, 1, 4, 30, 6, 0, 8, 26), 3, byrow = TRUE)
fit <- polychoric(tab)
fit
summary(fit)
coef(fit)
confint(fit, "rho")
confint(fit, "rho", level = 0.9)

# Two ordered items of a questionnaire.
if (requireNamespace("psych", quietly = TRUE)) {
  bfi <- psych::bfi
  two <- polychoric(bfi$A2, bfi$A3, method = "two.step")
  two
  as.data.frame(two)
}
}
\keyword{multivariate}
