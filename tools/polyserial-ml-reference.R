#!/usr/bin/env Rscript
# Reference maximum-likelihood fits of the polyserial model, for
# tests/fit/polyserial_reference.json (read by polyserial_reference_test.cpp).
#
# A case (x, y) with weight w has the log-likelihood
#
#     w [log dnorm(x; mu, sd) + log(Phi((t[y] - rho u) / s) - Phi((t[y-1] - rho u) / s))],
#     u = (x - mu) / sd, s = sqrt(1 - rho^2),
#
# written here in x's own units, as the textbook states it: this script
# shares nothing with the program's code (which standardises x and has
# analytic derivatives). Each difference of Phi is taken on the side of the
# tail it lies in, from
# the logarithms of the tails.
#
# Estimates: joint (rho, thresholds, mean, sd) by optim's BFGS on an
# unconstrained form (atanh rho, first threshold and log gaps, mean, log sd),
# then Newton steps on the parameters themselves with numDeriv's gradient and
# Hessian (Richardson extrapolation) until a step moves nothing by more than
# 1e-10; two-step (thresholds at qnorm of the cumulative weighted marginal
# proportions, the weighted mean and the ML variance of x) by optimize() on
# rho and the same Newton steps. Standard errors: joint, the square roots of
# the diagonal of the inverse Hessian of -log L; two-step conditional, that
# of rho alone; two-step robust, the sandwich
#
#     IF_i = (s_i - A21 k_i) / A22,  var = sum w_i IF_i^2 N / (N - 1),
#
# with s_i the case's score of rho, A22 = sum w s^2, A21 = sum w s g_i (g_i
# the case's scores of the thresholds, the mean and the variance, by
# numDeriv), and k_i the first stage's influence over N: the thresholds'
# A11^-1 h_i (h_i the scores of the margin's likelihood, A11 = sum w h h'),
# the mean's (x_i - m) / N and the variance's ((x_i - m)^2 - v) / N.
#
# check: the largest |d log L / d parameter| at the estimate (relative to
# the parameter's scale) and the last Newton step.
#
# Data: two simulated samples (a polyserial one with weights, a biserial
# one) and the first 400 complete cases of psych's bfi in age, A1..A5 and
# education (each item paired with age).
#
# Regenerate (a few minutes):
#     nice Rscript tools/polyserial-ml-reference.R > tests/fit/polyserial_reference.json
# Needs the Debian packages r-cran-numderiv, r-cran-jsonlite, r-cran-psych.

suppressPackageStartupMessages({
  library(numDeriv)
  library(jsonlite)
})

# log(Phi(b) - Phi(a)) from the logarithms of the tails, finite far out.
log_interval_prob <- function(a, b) {
  upper <- a >= 0
  hi <- ifelse(upper, pnorm(a, lower.tail = FALSE, log.p = TRUE), pnorm(b, log.p = TRUE))
  lo <- ifelse(upper, pnorm(b, lower.tail = FALSE, log.p = TRUE), pnorm(a, log.p = TRUE))
  hi + log1p(-exp(lo - hi))
}

# Per-case log-likelihood at par = (rho, thresholds, mean, sd).
case_loglik <- function(par, x, y, k) {
  rho <- par[1]
  tau <- c(-Inf, par[2:k], Inf)
  mu <- par[k + 1]
  sd <- par[k + 2]
  u <- (x - mu) / sd
  s <- sqrt(1 - rho^2)
  dnorm(x, mu, sd, log = TRUE) + log_interval_prob((tau[y] - rho * u) / s, (tau[y + 1] - rho * u) / s)
}

loglik <- function(par, x, y, w, k) sum(w * case_loglik(par, x, y, k))

first_stage <- function(x, y, w, k) {
  p <- sapply(1:k, function(j) sum(w[y == j])) / sum(w)
  m <- sum(w * x) / sum(w)
  list(tau = qnorm(cumsum(p)[-k]), mean = m, sd = sqrt(sum(w * (x - m)^2) / sum(w)))
}

newton_polish <- function(f, par, free) {
  step_size <- Inf
  for (it in 1:50) {
    g <- grad(f, par)[free]
    h <- hessian(f, par)[free, free, drop = FALSE]
    step <- -solve(h, g)
    par[free] <- par[free] + step
    step_size <- max(abs(step))
    if (step_size < 1e-10) break
  }
  list(par = par, last_step = step_size)
}

fit_joint <- function(x, y, w, k) {
  fs <- first_stage(x, y, w, k)
  unpack <- function(q) c(tanh(q[1]), cumsum(c(q[2], exp(q[3:k]))[1:(k - 1)]), q[k + 1], exp(q[k + 2]))
  start <- c(0, fs$tau[1], if (k > 2) log(diff(fs$tau)) else numeric(0), fs$mean, log(fs$sd))
  if (k == 2) start <- c(0, fs$tau[1], fs$mean, log(fs$sd))
  unpack2 <- function(q) {
    if (k == 2) return(c(tanh(q[1]), q[2], q[3], exp(q[4])))
    unpack(q)
  }
  objective <- function(q) {
    v <- -loglik(unpack2(q), x, y, w, k)
    if (is.finite(v)) v else 1e300
  }
  o <- optim(start, objective, method = "BFGS",
             control = list(maxit = 10000, reltol = 1e-14, parscale = c(0.1, rep(0.1, k - 1), fs$sd / 10, 0.1)))
  par <- unpack2(o$par)
  f <- function(p) loglik(p, x, y, w, k)
  pol <- newton_polish(f, par, seq_along(par))
  par <- pol$par
  h <- hessian(f, par)
  cov <- solve(-h)
  g <- grad(f, par)
  scale <- c(1, rep(1, k - 1), par[k + 2], par[k + 2])
  list(rho = par[1], thresholds = I(par[2:k]), mean = par[k + 1], sd = par[k + 2],
       se_rho = sqrt(cov[1, 1]), se_thresholds = I(sqrt(diag(cov)[2:k])),
       se_mean = sqrt(cov[k + 1, k + 1]), se_sd = sqrt(cov[k + 2, k + 2]),
       log_likelihood = f(par),
       check = list(gradient_max = max(abs(g * scale)), last_newton_step = pol$last_step,
                    bfgs_minus_polished = max(abs(unpack2(o$par) - par))))
}

fit_two_step <- function(x, y, w, k) {
  fs <- first_stage(x, y, w, k)
  at <- function(rho) c(rho, fs$tau, fs$mean, fs$sd)
  f1 <- function(rho) loglik(at(rho), x, y, w, k)
  o <- optimize(f1, c(-0.999, 0.999), maximum = TRUE, tol = 1e-12)
  par <- at(o$maximum)
  f <- function(p) loglik(p, x, y, w, k)
  pol <- newton_polish(f, par, 1)
  par <- pol$par
  se_conditional <- 1 / sqrt(-hessian(f1, par[1])[1, 1])
  # The robust sandwich.
  n_total <- sum(w)
  scores <- jacobian(function(p) case_loglik(p, x, y, k), par)
  s <- scores[, 1]
  g <- cbind(scores[, 2:k, drop = FALSE], scores[, k + 1], scores[, k + 2] / (2 * fs$sd))
  a22 <- sum(w * s^2)
  a21 <- colSums(w * s * g)
  margin_loglik <- function(tau) log_interval_prob(c(-Inf, tau, Inf)[y], c(-Inf, tau, Inf)[y + 1])
  h <- jacobian(margin_loglik, fs$tau)
  a11 <- crossprod(sqrt(w) * h)
  k_tau <- t(solve(a11, t(h)))
  k_first <- cbind(k_tau, (x - fs$mean) / n_total, ((x - fs$mean)^2 - fs$sd^2) / n_total)
  inf <- (s - k_first %*% a21) / a22
  se_robust <- sqrt(sum(w * inf^2) * n_total / (n_total - 1))
  list(rho = par[1], thresholds = I(fs$tau), mean = fs$mean, sd = fs$sd,
       se_rho = se_robust, se_conditional = se_conditional, log_likelihood = f(par),
       check = list(gradient_max = abs(grad(f1, par[1])), last_newton_step = pol$last_step,
                    optimize_minus_polished = abs(o$maximum - par[1])))
}

# ---- Data ---------------------------------------------------------------------

set.seed(20261215)
simulate <- function(n, rho, cuts, mean, sd, digits) {
  z <- rnorm(n)
  e <- rnorm(n)
  latent <- rho * z + sqrt(1 - rho^2) * e
  list(x = round(mean + sd * z, digits), y = findInterval(latent, cuts) + 1L)
}
sim <- simulate(300, 0.55, c(-1.1, -0.2, 0.6, 1.4), 50, 10, 2)
sim$w <- rep(c(1, 2, 1, 3, 0.5), length.out = 300)
bis <- simulate(200, -0.35, c(0.3), 0.002, 0.0005, 7)
bis$w <- rep(1, 200)

suppressPackageStartupMessages(library(psych))
cols <- c("age", "A1", "A2", "A3", "A4", "A5", "education")
b <- bfi[complete.cases(bfi[, cols]), cols][1:400, ]

datasets <- list(
  list(name = "simulated", x = sim$x, w = sim$w, ordinals = list(y = sim$y)),
  list(name = "biserial", x = bis$x, w = bis$w, ordinals = list(y = bis$y)),
  list(name = "bfi_age", x = b$age, w = rep(1, nrow(b)),
       ordinals = lapply(setNames(cols[-1], cols[-1]), function(v) as.integer(b[[v]])))
)

cases <- list()
for (d in datasets) {
  for (v in names(d$ordinals)) {
    y <- d$ordinals[[v]]
    codes <- sort(unique(y))
    yi <- match(y, codes)
    k <- length(codes)
    for (method in c("joint", "two_step")) {
      r <- if (method == "joint") fit_joint(d$x, yi, d$w, k) else fit_two_step(d$x, yi, d$w, k)
      cases[[length(cases) + 1]] <- c(list(data = d$name, ordinal = v, method = method), r)
    }
  }
}

out <- list(
  about = paste("Maximum-likelihood fits of the polyserial model in x's own units (joint: rho, thresholds,",
                "mean, sd; two_step: thresholds, mean and ML sd of the first stage held, rho alone, se_rho robust",
                "and se_conditional). Generated by tools/polyserial-ml-reference.R (R, numDeriv; independent of",
                "the program's code): nice Rscript tools/polyserial-ml-reference.R > tests/fit/polyserial_reference.json."),
  r_version = R.version.string,
  data = lapply(datasets, function(d) list(name = d$name, x = d$x, weights = d$w, ordinals = d$ordinals)),
  cases = cases)
cat(toJSON(out, auto_unbox = TRUE, digits = NA, pretty = TRUE), "\n")
