#!/usr/bin/env Rscript
# Reference figures for the robust standard error of a two-step polychoric
# correlation: lavaan's lavCor with se = "robust.sem" on a few tables, two
# simulated ones and two pairs of items of psych::bfi (listwise: the cases
# that answered both items). Writes the tables and lavaan's estimate and
# standard error of the correlation to tests/model/data/two_step_se_reference.txt,
# one table a line:
#   name rows cols count... rho se
# Needs Debian's r-base-core, r-cran-lavaan, r-cran-mvtnorm and r-cran-psych.
#   Rscript tools/two-step-se-reference.R [OUTPUT]
suppressPackageStartupMessages({
  library(lavaan)
  library(mvtnorm)
})

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) > 0) args[1] else "tests/model/data/two_step_se_reference.txt"

# lavaan's two-step estimate and robust standard error of the correlation of
# two ordered variables given case by case.
lavaan_figures <- function(x, y) {
  d <- data.frame(x = ordered(x), y = ordered(y))
  fit <- lavCor(d, ordered = c("x", "y"), se = "robust.sem", output = "fit")
  pe <- parameterEstimates(fit)
  row <- pe[pe$op == "~~" & pe$lhs != pe$rhs, ]
  c(row$est, row$se)
}

simulated <- function(n, rho, cuts1, cuts2, seed) {
  set.seed(seed)
  z <- rmvnorm(n, sigma = matrix(c(1, rho, rho, 1), 2))
  list(x = findInterval(z[, 1], cuts1) + 1, y = findInterval(z[, 2], cuts2) + 1)
}

cases <- list(
  sim_4x5 = simulated(500, 0.45, c(-1.2, -0.1, 0.8), c(-1.5, -0.6, 0.2, 1.1), 20261),
  sim_3x3_negative = simulated(300, -0.6, c(-0.5, 0.7), c(-0.9, 0.4), 20262),
  sim_2x2 = simulated(200, 0.3, c(0.2), c(-0.4), 20263)
)
data(bfi, package = "psych")
for (items in list(c("A1", "A2"), c("C1", "E3"))) {
  both <- complete.cases(bfi[, items])
  cases[[paste0("bfi_", items[1], "_", items[2])]] <- list(x = bfi[both, items[1]], y = bfi[both, items[2]])
}

lines <- character(0)
for (name in names(cases)) {
  x <- cases[[name]]$x
  y <- cases[[name]]$y
  tab <- table(factor(x), factor(y))
  if (any(tab == 0) && nrow(tab) == 2 && ncol(tab) == 2) stop(name, ": lavaan adds 0.5 to an empty cell of a 2 x 2 table")
  f <- lavaan_figures(x, y)
  counts <- as.vector(t(tab))
  lines <- c(lines, paste(name, nrow(tab), ncol(tab), paste(counts, collapse = " "),
                          sprintf("%.17g", f[1]), sprintf("%.17g", f[2])))
}
writeLines(lines, out)
