# lavaan's asymptotic covariance matrix of the thresholds and polychoric
# correlations (the Gamma of its saturated two-step fit), for the matrix
# mode's test of its own.
#
#   Rscript tools/acov-reference.R simulated DATA.csv GAMMA.csv
#   Rscript tools/acov-reference.R bfi DATA.csv GAMMA.csv
#
# Writes the data it used (complete cases, one column per item, integer
# codes) and lavaan's Gamma with a header row and a first column of labels
# ("A1|t1", ..., "A1~~A2", ...). `simulated`: 8 items of 5 categories,
# 1,000 cases from a one-factor normal model cut at uneven thresholds (seed
# 20261214). `bfi`: the 25 items of psych's bfi, listwise.
suppressMessages({
  library(lavaan)
})
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 3)
which <- args[1]
if (which == "simulated") {
  set.seed(20261214)
  items <- 8
  n <- 1000
  loadings <- seq(0.45, 0.85, length.out = items)
  sigma <- loadings %o% loadings
  diag(sigma) <- 1
  z <- mvtnorm::rmvnorm(n, sigma = sigma)
  d <- as.data.frame(lapply(seq_len(items), function(j) {
    cuts <- c(-Inf, sort(qnorm(c(0.1, 0.3, 0.6, 0.85)) + (j - 4.5) * 0.08), Inf)
    as.integer(cut(z[, j], cuts))
  }))
  names(d) <- paste0("x", seq_len(items))
} else if (which == "bfi") {
  data(bfi, package = "psych", envir = environment())
  d <- na.omit(bfi[, 1:25])
  d <- as.data.frame(lapply(d, as.integer))
} else {
  stop("expected simulated or bfi")
}
write.csv(d, args[2], row.names = FALSE, quote = FALSE)
fit <- lavCor(d, ordered = names(d), output = "fit", estimator = "WLSMV", se = "robust.sem")
gamma <- lavInspect(fit, "gamma")
out <- cbind(label = rownames(gamma), as.data.frame(gamma))
write.table(format(out, digits = 17), args[3], sep = ",", row.names = FALSE, quote = FALSE,
            col.names = c("", colnames(gamma)))
