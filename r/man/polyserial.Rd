\name{polyserial}
\alias{polyserial}
\alias{print.quorvant_polyserial}
\alias{coef.quorvant_polyserial}
\alias{vcov.quorvant_polyserial}
\alias{confint.quorvant_polyserial}
\alias{logLik.quorvant_polyserial}
\alias{nobs.quorvant_polyserial}
\title{Polyserial Correlation of a Continuous and an Ordered Variable}
\description{
The polyserial correlation (the biserial one when the ordered variable has
two categories) by maximum likelihood: \code{x} is taken as normal and
\code{y} as the categories of a latent standard normal variable, correlated
rho with \code{x}, cut at its thresholds (Olsson, Drasgow and Dorans 1982).
Fitted jointly (rho, the thresholds, the mean and standard deviation of
\code{x}) or in two steps (the thresholds from the marginal proportions of
\code{y}, the mean and ML standard deviation of \code{x} held), with
Newton's method on the analytic derivatives. The estimate does not depend
on the units of \code{x}.
}
\usage{
polyserial(x, y, weights = NULL, method = c("joint", "two.step"), ci = 0.95,
           std.err = TRUE, two.step.se = c("robust", "conditional"),
           max.evaluations = 5000L)

\method{print}{quorvant_polyserial}(x, digits = 4, \dots)
\method{coef}{quorvant_polyserial}(object, \dots)
\method{vcov}{quorvant_polyserial}(object, \dots)
\method{confint}{quorvant_polyserial}(object, parm, level = 0.95, \dots)
\method{logLik}{quorvant_polyserial}(object, \dots)
\method{nobs}{quorvant_polyserial}(object, \dots)
}
\arguments{
  \item{x}{the continuous variable (numbers; a case with \code{NA} is left
    out; an infinite value or one beyond 1e300 in size is an error).}
  \item{y}{the ordered variable: an ordered factor (in its declared order),
    a factor (in the order of its levels) or whole numbers (in numeric
    order), 2 to 20 categories among the cases fitted.}
  \item{weights}{case weights, finite and not negative, or \code{NULL}.}
  \item{method}{\code{"joint"} or \code{"two.step"}.}
  \item{ci}{level of the profile-likelihood interval of rho; \code{NULL}
    for none.}
  \item{std.err}{run the error analysis.}
  \item{two.step.se}{the standard error of a two-step rho: \code{"robust"}
    (a sandwich of the case-wise scores that counts the first stage's
    uncertainty: thresholds, mean and variance) or \code{"conditional"}
    (the first stage taken as known).}
  \item{max.evaluations}{most evaluations of the likelihood in the search.}
  \item{object}{a \code{quorvant_polyserial} object.}
  \item{digits}{digits printed.}
  \item{parm, level}{the parameters and level of \code{confint}.}
  \item{\dots}{not used.}
}
\value{
An object of class \code{"quorvant_polyserial"}: \code{rho}, \code{se}
(of the kind \code{se.method}: \code{"model_based"} for a joint fit,
\code{"robust"} or \code{"conditional"} for a two-step one),
\code{se.conditional}, \code{tau} (the thresholds) and \code{tau.se},
\code{mean}, \code{sd}, \code{mean.se}, \code{sd.se} (joint fits),
\code{var} (the covariance matrix of the estimates), \code{n},
\code{categories}, \code{loglik}, \code{rho.zero.test}, \code{interval},
\code{wald.interval}, \code{status}, \code{error.analysis},
\code{at.boundary}, \code{message}, \code{method}, \code{evaluations}.
}
\examples{
set.seed(1)
z <- rnorm(300)
y <- findInterval(0.5 * z + rnorm(300, sd = sqrt(0.75)), c(-0.5, 0.5)) + 1
fit <- polyserial(40 + 10 * z, y)
fit
coef(fit)
confint(fit, "rho")

if (requireNamespace("psych", quietly = TRUE)) {
  bfi <- psych::bfi
  polyserial(bfi$age, bfi$A2, method = "two.step")
}
}
