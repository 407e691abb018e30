#!/usr/bin/env Rscript
# Reference maximum-likelihood fits of the exact bivariate-normal model, for
# tests/fit/exact_reference.json (read by exact_reference_test.cpp).
#
# Each cell of an r x c table is the rectangle (a[i-1], a[i]] x (b[j-1], b[j]]
# under the standard bivariate normal with correlation rho, and the
# log-likelihood is sum n_ij log p_ij. This script shares nothing with the
# program's C++ code nor with the method the program uses for the bivariate
# normal: each cell is integrated directly,
#
#     p_ij = integral over x in (a[i-1], a[i]] of
#            phi(x) [Phi((b[j] - rho x) / s) - Phi((b[j-1] - rho x) / s)] dx,
#     s = sqrt(1 - rho^2),
#
# by a fixed Gauss-Legendre rule (24 nodes) on subintervals broken where the
# integrand turns (x = b / rho and a few multiples of s / |rho| around it) and
# graded toward the ends of the strip, so that the likelihood is a smooth
# function of the parameters (a numerical Hessian needs that; an adaptive rule
# is not). Each difference of Phi is taken on the side of the tail it lies in.
#
# Estimates: joint (rho and every threshold) by optim's BFGS on an
# unconstrained form (atanh rho, first threshold, log gaps), then Newton steps
# on the parameters themselves with the gradient and Hessian of numDeriv
# (Richardson extrapolation from absolute steps, each cell differentiated in
# the five parameters it depends on) until a step moves nothing by more than
# 1e-12; two-step (thresholds fixed at qnorm of the cumulative marginal
# proportions) by optimize() on rho and the same Newton steps. Standard
# errors: the square roots of the diagonal of the inverse Hessian of -log L
# (of rho alone in two-step estimation: the conditional standard error).
# G2 = 2 sum n_ij log(n_ij / (N p_ij)) over the cells with a count.
#
# The script checks itself and writes its checks into the fixture ("check"):
#  - gradient_max: the largest |d log L / d parameter| at the estimate;
#  - last_newton_step; bfgs_minus_polished, nlminb_minus_polished (a second
#    optimizer from the same start) and optimize_minus_polished: how far the
#    estimates moved in the polish;
#  - se_step_relative_difference: the standard errors from a Hessian with
#    steps from 1e-3 against one from 2e-3 (4 levels of Richardson
#    extrapolation each);
#  - nodes_48_relative and adaptive_relative: every cell with a count by the
#    24-node rule against 48 nodes and against stats::integrate() at rel.tol
#    1e-13.
# On the tables below the reference reaches gradients under 1e-8 (log L of
# thousands), Newton steps under 1e-11 and cells agreeing to 1e-14: the
# estimates are good to about 1e-10. The standard errors are good to a few
# 1e-8 relative (the rounding of log p in the second differences; see kStep),
# far inside the test's tolerances.
#
# Regenerate (about 15 minutes, one core):
#     nice Rscript tools/exact-ml-reference.R > tests/fit/exact_reference.json
# Needs the Debian packages r-cran-numderiv and r-cran-jsonlite.

suppressPackageStartupMessages({
  library(numDeriv)
  library(jsonlite)
})

# ---- The bivariate normal cells ---------------------------------------------

gauss_legendre <- function(n) {
  # Golub-Welsch: the nodes are the eigenvalues of the Jacobi matrix.
  k <- seq_len(n - 1)
  beta <- k / sqrt(4 * k^2 - 1)
  J <- matrix(0, n, n)
  J[cbind(k, k + 1)] <- beta
  J[cbind(k + 1, k)] <- beta
  e <- eigen(J, symmetric = TRUE)
  o <- order(e$values)
  list(x = e$values[o], w = 2 * e$vectors[1, o]^2)
}
GL <- list(`24` = gauss_legendre(24), `48` = gauss_legendre(48))

kFar <- 12  # |x| beyond which phi(x) < 1e-31: the infinite ends are cut there

# Phi(u) - Phi(l) for u >= l, on the side of the tail both lie in.
phi_diff <- function(l, u) {
  ifelse(l > 0, pnorm(-l) - pnorm(-u), pnorm(u) - pnorm(l))
}

# The breakpoints of one cell's integral over x in [lo, hi].
breaks_of <- function(lo, hi, blo, bhi, rho, s) {
  p <- c(lo, hi)
  if (rho != 0) {
    for (b in c(blo, bhi)) {
      if (is.finite(b)) {
        t <- b / rho
        p <- c(p, t + (s / abs(rho)) * c(-8, -4, -2, -1, -0.5, 0, 0.5, 1, 2, 4, 8))
      }
    }
  }
  grade <- s * c(1 / 256, 1 / 64, 1 / 16, 1 / 4, 1)
  p <- c(p, lo + grade, hi - grade)
  p <- sort(unique(p[p >= lo & p <= hi]))
  p
}

# The probability of the cell (alo, ahi] x (blo, bhi].
cell_prob <- function(alo, ahi, blo, bhi, rho, nodes = "24") {
  s <- sqrt(1 - rho^2)
  lo <- max(alo, -kFar)
  hi <- min(ahi, kFar)
  if (hi <= lo) return(0)
  p <- breaks_of(lo, hi, blo, bhi, rho, s)
  g <- GL[[nodes]]
  m <- length(p) - 1
  half <- diff(p) / 2
  mid <- (p[-1] + p[-(m + 1)]) / 2
  x <- as.vector(outer(g$x, half) + rep(mid, each = length(g$x)))
  w <- as.vector(outer(g$w, half))
  u <- if (is.finite(bhi)) (bhi - rho * x) / s else rep(Inf, length(x))
  l <- if (is.finite(blo)) (blo - rho * x) / s else rep(-Inf, length(x))
  sum(w * dnorm(x) * phi_diff(l, u))
}

cell_probs <- function(rho, t1, t2, nodes = "24") {
  a <- c(-Inf, t1, Inf)
  b <- c(-Inf, t2, Inf)
  r <- length(a) - 1
  c <- length(b) - 1
  P <- matrix(0, r, c)
  for (i in seq_len(r)) for (j in seq_len(c)) P[i, j] <- cell_prob(a[i], a[i + 1], b[j], b[j + 1], rho, nodes)
  P
}

# The same cell by adaptive quadrature, for the check of the fixed rule.
cell_prob_adaptive <- function(alo, ahi, blo, bhi, rho) {
  s <- sqrt(1 - rho^2)
  f <- function(x) dnorm(x) * phi_diff((blo - rho * x) / s, (bhi - rho * x) / s)
  lo <- max(alo, -kFar)
  hi <- min(ahi, kFar)
  p <- breaks_of(lo, hi, blo, bhi, rho, s)
  sum(vapply(seq_len(length(p) - 1), function(k)
    integrate(f, p[k], p[k + 1], rel.tol = 1e-13, abs.tol = 0, subdivisions = 1000L)$value, 0))
}

# ---- The likelihood ---------------------------------------------------------
#
# theta = (rho, rater 1's r - 1 thresholds, rater 2's c - 1 thresholds). A
# cell depends on at most five of them (rho and the four limits of its
# rectangle), so the gradient and the Hessian of log L are sums over the
# cells of the numerical derivatives of each n_ij log p_ij in its own
# parameters: the same numbers as differentiating log L whole, at a small
# part of the cost.

# The parameters cell (i, j) depends on, as indices into theta, and its
# probability as a function of them.
cell_parameters <- function(i, j, r, c) {
  idx <- 1
  if (i > 1) idx <- c(idx, 1 + (i - 1))
  if (i < r) idx <- c(idx, 1 + i)
  if (j > 1) idx <- c(idx, r + (j - 1))
  if (j < c) idx <- c(idx, r + j)
  idx
}
cell_function <- function(i, j, r, c) {
  function(v) {
    k <- 1
    rho <- v[k]
    alo <- -Inf; ahi <- Inf; blo <- -Inf; bhi <- Inf
    if (i > 1) { k <- k + 1; alo <- v[k] }
    if (i < r) { k <- k + 1; ahi <- v[k] }
    if (j > 1) { k <- k + 1; blo <- v[k] }
    if (j < c) { k <- k + 1; bhi <- v[k] }
    log(cell_prob(alo, ahi, blo, bhi, rho))
  }
}

valid <- function(theta, r, c) {
  t1 <- theta[2:r]
  t2 <- theta[(r + 1):(r + c - 1)]
  abs(theta[1]) < 1 && all(diff(t1) > 0) && all(diff(t2) > 0)
}

loglik <- function(theta, N, r, c) {
  if (!valid(theta, r, c)) return(NA)
  P <- cell_probs(theta[1], theta[2:r], theta[(r + 1):(r + c - 1)])
  k <- N > 0
  if (any(P[k] <= 0)) return(NA)
  sum(N[k] * log(P[k]))
}

# The gradient of log L: Richardson extrapolation from absolute step h
# (numDeriv, r = 4), or one central difference when richardson is FALSE (for
# the optimizer). `free` restricts it to the parameters listed (two-step: rho).
loglik_gradient <- function(theta, N, h, richardson = TRUE, free = seq_along(theta)) {
  r <- nrow(N)
  c <- ncol(N)
  g <- numeric(length(theta))
  for (i in seq_len(r)) for (j in seq_len(c)) {
    if (N[i, j] == 0) next
    idx <- cell_parameters(i, j, r, c)
    f <- cell_function(i, j, r, c)
    v <- theta[idx]
    keep <- idx %in% free
    fv <- function(d) { w <- v; w[keep] <- w[keep] + d; f(w) }
    d0 <- rep(0, sum(keep))
    gc <- if (richardson) {
      grad(fv, d0, method.args = list(eps = h, d = h, zero.tol = 1, r = 4, v = 2))
    } else {
      vapply(seq_along(d0), function(k) {
        e <- d0; e[k] <- h
        (fv(e) - fv(-e)) / (2 * h)
      }, 0)
    }
    g[idx[keep]] <- g[idx[keep]] + N[i, j] * gc
  }
  g[free]
}

# The Hessian of log L in the parameters `free`, each cell's by numDeriv
# (Richardson extrapolation from absolute step h over `levels` halvings).
loglik_hessian <- function(theta, N, h, free = seq_along(theta), levels = 4) {
  r <- nrow(N)
  c <- ncol(N)
  H <- matrix(0, length(theta), length(theta))
  for (i in seq_len(r)) for (j in seq_len(c)) {
    if (N[i, j] == 0) next
    idx <- cell_parameters(i, j, r, c)
    f <- cell_function(i, j, r, c)
    v <- theta[idx]
    keep <- idx %in% free
    fv <- function(d) { w <- v; w[keep] <- w[keep] + d; f(w) }
    Hc <- hessian(fv, rep(0, sum(keep)), method.args = list(eps = h, d = h, zero.tol = 1, r = levels, v = 2))
    H[idx[keep], idx[keep]] <- H[idx[keep], idx[keep]] + N[i, j] * Hc
  }
  H[free, free, drop = FALSE]
}

g2_of <- function(N, P) {
  k <- N > 0
  2 * sum(N[k] * log(N[k] / (sum(N) * P[k])))
}

marginal_thresholds <- function(m) {
  q <- cumsum(m) / sum(m)
  qnorm(q[-length(q)])
}

# Unconstrained form for the optimizers: atanh rho, each rater's first
# threshold and the logarithms of its gaps.
to_free <- function(theta, r, c) {
  t1 <- theta[2:r]
  t2 <- theta[(r + 1):(r + c - 1)]
  c(atanh(theta[1]), t1[1], log(diff(t1)), t2[1], log(diff(t2)))
}
from_free <- function(z, r, c) {
  u1 <- z[2:r]
  u2 <- z[(r + 1):(r + c - 1)]
  c(tanh(z[1]), cumsum(c(u1[1], exp(u1[-1]))), cumsum(c(u2[1], exp(u2[-1]))))
}
# d theta / d z, for the gradient in the free form.
free_jacobian <- function(z, r, c) {
  p <- length(z)
  J <- matrix(0, p, p)
  J[1, 1] <- 1 - tanh(z[1])^2
  block <- function(first, m) {
    u <- z[first:(first + m - 1)]
    d <- c(1, exp(u[-1]))
    for (k in seq_len(m)) J[first + k - 1, first:(first + k - 1)] <<- d[1:k]
  }
  block(2, r - 1)
  block(r + 1, c - 1)
  J
}

# Steps of the numerical derivatives. Each cell's log p carries rounding of
# about 1e-16, and a second difference divides it by the square of its
# smallest step (here 1e-3 / 8): the standard errors are good to about 1e-8
# relative, and smaller steps lose more (from 3e-4 with 3 levels, 1e-8; from
# 1e-4, 1e-7). The check takes a second Hessian whose smallest step differs
# (2e-3 / 8), so that it sees this rounding.
kStep <- 1e-3       # the step of the reported Hessian and of the Newton gradient
kCheckStep <- 2e-3  # the step of the second Hessian, for the check

# Newton steps on log L from theta, in the parameters `free`, with a fresh
# Hessian each step, until a step moves nothing by more than 1e-12 (at most 6).
newton_polish <- function(theta, N, free = seq_along(theta)) {
  last <- NA
  for (it in 1:6) {
    g <- loglik_gradient(theta, N, kStep, free = free)
    H <- loglik_hessian(theta, N, kStep, free = free)
    step <- -solve(H, g)
    theta[free] <- theta[free] + step
    last <- max(abs(step))
    if (last < 1e-12) break
  }
  list(theta = theta, last_step = last)
}

fit_joint <- function(N) {
  r <- nrow(N)
  c <- ncol(N)
  t1 <- marginal_thresholds(rowSums(N))
  t2 <- marginal_thresholds(colSums(N))
  rho0 <- fit_two_step(N, polish = FALSE)$rho
  fz <- function(z) {
    v <- loglik(from_free(z, r, c), N, r, c)
    if (is.na(v)) 1e300 else -v
  }
  gz <- function(z) {
    theta <- from_free(z, r, c)
    -as.vector(t(free_jacobian(z, r, c)) %*% loglik_gradient(theta, N, 1e-6, richardson = FALSE))
  }
  z <- to_free(c(rho0, t1, t2), r, c)
  # BFGS stops where the central-difference gradient (relative error about
  # 1e-10) stops improving -log L; the Newton steps below take it the rest of
  # the way.
  o <- optim(z, fz, gz, method = "BFGS", control = list(reltol = 1e-13, maxit = 500))
  # A second optimizer from the same start: its distance to the polished
  # point is reported.
  o2 <- nlminb(z, fz, gz, control = list(rel.tol = 1e-13, x.tol = 1e-12, eval.max = 500, iter.max = 500))
  message(sprintf("  BFGS: %d function and %d gradient evaluations; nlminb: %d iterations",
                  o$counts[1], o$counts[2], o2$iterations))
  pol <- newton_polish(from_free(o$par, r, c), N)
  theta <- pol$theta
  H <- loglik_hessian(theta, N, kStep)
  H2 <- loglik_hessian(theta, N, kCheckStep)
  se <- sqrt(diag(solve(-H)))
  se2 <- sqrt(diag(solve(-H2)))
  g <- loglik_gradient(theta, N, kStep)
  P <- cell_probs(theta[1], theta[2:r], theta[(r + 1):(r + c - 1)])
  list(rho = theta[1], t1 = theta[2:r], t2 = theta[(r + 1):(r + c - 1)],
       se_rho = se[1], se_t1 = se[2:r], se_t2 = se[(r + 1):(r + c - 1)],
       g2 = g2_of(N, P), loglik = loglik(theta, N, r, c), P = P,
       check = list(gradient_max = max(abs(g)), last_newton_step = pol$last_step,
                    bfgs_minus_polished = max(abs(from_free(o$par, r, c) - theta)),
                    nlminb_minus_polished = max(abs(from_free(o2$par, r, c) - theta)),
                    se_step_relative_difference = max(abs(se2 / se - 1))))
}

fit_two_step <- function(N, polish = TRUE) {
  r <- nrow(N)
  c <- ncol(N)
  t1 <- marginal_thresholds(rowSums(N))
  t2 <- marginal_thresholds(colSums(N))
  f1 <- function(rho) loglik(c(rho, t1, t2), N, r, c)
  o <- optimize(function(x) -f1(x), c(-0.9999999, 0.9999999), tol = 1e-15)
  if (!polish) return(list(rho = o$minimum))
  pol <- newton_polish(c(o$minimum, t1, t2), N, free = 1)
  theta <- pol$theta
  rho <- theta[1]
  h1 <- loglik_hessian(theta, N, kStep, free = 1)[1, 1]
  h2 <- loglik_hessian(theta, N, kCheckStep, free = 1)[1, 1]
  g <- loglik_gradient(theta, N, kStep, free = 1)
  P <- cell_probs(rho, t1, t2)
  list(rho = rho, t1 = t1, t2 = t2, se_rho = 1 / sqrt(-h1), g2 = g2_of(N, P), loglik = f1(rho), P = P,
       check = list(gradient_max = abs(g), last_newton_step = pol$last_step,
                    optimize_minus_polished = abs(o$minimum - rho),
                    se_step_relative_difference = abs(sqrt(h1 / h2) - 1)))
}

# The largest relative difference, over the cells with a count, between the
# fixed rule with 24 nodes and with 48, and the adaptive rule.
quadrature_check <- function(fit, N) {
  r <- length(fit$t1) + 1
  c <- length(fit$t2) + 1
  a <- c(-Inf, fit$t1, Inf)
  b <- c(-Inf, fit$t2, Inf)
  P48 <- cell_probs(fit$rho, fit$t1, fit$t2, "48")
  A <- matrix(0, r, c)
  for (i in seq_len(r)) for (j in seq_len(c)) {
    if (N[i, j] > 0) A[i, j] <- cell_prob_adaptive(a[i], a[i + 1], b[j], b[j + 1], fit$rho)
  }
  k <- N > 0
  list(nodes_48_relative = max(abs(P48[k] / fit$P[k] - 1)),
       adaptive_relative = max(abs(A[k] / fit$P[k] - 1)),
       smallest_cell_with_count = min(fit$P[k]))
}

# ---- The tables -------------------------------------------------------------

# Expected counts of the exact model, rounded.
rounded_expected <- function(n, rho, t1, t2) round(n * cell_probs(rho, t1, t2))

# A multinomial sample of the exact model (seeded by the caller).
sampled <- function(n, rho, t1, t2) {
  P <- cell_probs(rho, t1, t2)
  matrix(rmultinom(1, n, as.vector(P)), nrow(P))
}

set.seed(20261214)
tables <- list()

tables$moderate_5x5 <- sampled(400, 0.55, c(-1.2, -0.4, 0.3, 1.1), c(-1.0, -0.2, 0.5, 1.3))

tables$rectangular_3x7 <- sampled(300, 0.4, c(-0.5, 0.6), c(-1.5, -0.9, -0.3, 0.2, 0.7, 1.4))

# A small sample: a third of the cells are zero, every row and column used.
tables$sparse_6x6 <- matrix(c(
  3, 1, 0, 0, 0, 0,
  1, 4, 2, 0, 1, 0,
  0, 2, 5, 1, 0, 0,
  0, 1, 2, 6, 2, 0,
  0, 0, 1, 2, 4, 1,
  0, 0, 0, 0, 1, 2), 6, byrow = TRUE)

# Near the bound: the rounded expected counts plus a little disagreement in
# cells next to the diagonal.
near99 <- rounded_expected(2000, 0.99, c(-1.5, -0.5, 0.5, 1.5), c(-1.5, -0.5, 0.5, 1.5))
near99[2, 3] <- near99[2, 3] + 2
near99[4, 3] <- near99[4, 3] + 1
tables$rho_0990_5x5 <- near99

near995 <- rounded_expected(5000, 0.995, c(-2.0, -1.0, 0.0, 0.8), c(-1.9, -1.1, 0.1, 0.7))
near995[3, 2] <- near995[3, 2] + 2
near995[2, 1] <- near995[2, 1] + 1
tables$rho_0995_5x5 <- near995

tables$scale_12x12 <- sampled(3000, 0.8, seq(-2.1, 2.1, length.out = 11), seq(-1.8, 2.3, length.out = 11))

tables$scale_20x20 <- sampled(5000, 0.9, seq(-2.2, 2.2, length.out = 19), seq(-2.0, 2.4, length.out = 19))

tables$negative_4x4 <- sampled(250, -0.5, c(-0.8, 0.1, 0.9), c(-1.0, 0.0, 0.7))

for (nm in names(tables)) {
  N <- tables[[nm]]
  if (any(rowSums(N) == 0) || any(colSums(N) == 0)) stop(nm, ": an empty category")
}

# ---- The fits and the fixture -----------------------------------------------

cases <- list()
for (nm in names(tables)) {
  N <- tables[[nm]]
  for (method in c("joint", "two_step")) {
    message(nm, " ", method, " ...")
    f <- if (method == "joint") fit_joint(N) else fit_two_step(N)
    q <- quadrature_check(f, N)
    case <- list(name = nm, method = method, rows = nrow(N), cols = ncol(N),
                 counts = lapply(seq_len(nrow(N)), function(i) N[i, ]),
                 rho = f$rho, thresholds1 = f$t1, thresholds2 = f$t2, se_rho = f$se_rho,
                 g2 = f$g2, log_likelihood = f$loglik,
                 check = c(f$check, q))
    if (method == "joint") {
      case$se_thresholds1 <- f$se_t1
      case$se_thresholds2 <- f$se_t2
    }
    message(sprintf("  rho %.12f se %.10g G2 %.10g grad %.2g se-step %.2g quad %.2g/%.2g",
                    f$rho, f$se_rho, f$g2, f$check$gradient_max, f$check$se_step_relative_difference,
                    q$nodes_48_relative, q$adaptive_relative))
    cases[[length(cases) + 1]] <- case
  }
}

out <- list(
  about = paste(
    "Maximum-likelihood fits of the exact bivariate-normal model (joint: rho and all thresholds;",
    "two_step: thresholds at qnorm of the cumulative marginal proportions, rho alone, conditional se).",
    "Generated by tools/exact-ml-reference.R (R, numDeriv; independent of the program's code):",
    "nice Rscript tools/exact-ml-reference.R > tests/fit/exact_reference.json.",
    "check: the script's own measures of its accuracy, described at the head of the script."),
  r_version = R.version.string,
  cases = cases)
cat(toJSON(out, auto_unbox = TRUE, digits = I(17), pretty = TRUE), "\n")
