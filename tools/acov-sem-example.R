# A factor model of ordinal items fitted by lavaan from QUORVANT's
# polychoric matrix and its asymptotic covariance matrix, beside the same
# model fitted by lavaan from the raw data.
#
#   quorvant matrix bfi10.csv --acov --model exact --out bfi10
#   Rscript tools/acov-sem-example.R bfi10.csv bfi10
#
# bfi10.csv: ten items of psych's bfi (A1-A5, C1-C5), complete cases; made by
#   Rscript tools/acov-sem-example.R --write-data bfi10.csv
# Prints both fits' estimates and robust standard errors and their largest
# differences, and ends with status 1 when an estimate or standard error
# differs in the three decimals lavaan prints.
suppressMessages(library(lavaan))
args <- commandArgs(trailingOnly = TRUE)
items <- c("A1", "A2", "A3", "A4", "A5", "C1", "C2", "C3", "C4", "C5")
if (length(args) == 2 && args[1] == "--write-data") {
  data(bfi, package = "psych", envir = environment())
  write.csv(na.omit(bfi[, items]), args[2], row.names = FALSE, quote = FALSE)
  quit(status = 0)
}
stopifnot(length(args) == 2)
data <- read.csv(args[1])
out <- args[2]

# The matrix, the thresholds and the asymptotic covariance matrix.
rho <- as.matrix(read.csv(file.path(out, "rho.csv"), row.names = 1, check.names = FALSE))
acov <- as.matrix(read.csv(file.path(out, "acov.csv"), row.names = 1, check.names = FALSE))
thresholds <- read.csv(file.path(out, "thresholds.csv"), check.names = FALSE)
th <- unlist(lapply(seq_len(nrow(thresholds)), function(k) {
  t <- unlist(thresholds[k, grep("^t[0-9]+$", names(thresholds))])
  t <- t[!is.na(t)]
  setNames(t, paste0(thresholds$item[k], "|t", seq_along(t)))
}))
stopifnot(identical(names(th), rownames(acov)[seq_along(th)]))
attr(th, "th.idx") <- match(sub("[|].*", "", names(th)), colnames(rho))
n <- thresholds$n[1]  # listwise: every item has the same cases

model <- "agree =~ A1 + A2 + A3 + A4 + A5
          consc =~ C1 + C2 + C3 + C4 + C5"
# WLSMV from the sample statistics: diagonally weighted least squares with
# the diagonal of the asymptotic covariance matrix as weights, and robust
# standard errors and test from the whole matrix.
# (lavaan warns that no means were given, and prints its starting values,
# some of which it fills in itself: both are kept off the output.)
invisible(capture.output(
  from_matrix <- suppressWarnings(cfa(model, sample.cov = rho, sample.th = th, sample.nobs = n,
                                      NACOV = acov, WLS.V = diag(1 / diag(acov)),
                                      estimator = "WLSMV", ordered = colnames(rho)))))
from_data <- cfa(model, data = data, ordered = items, estimator = "WLSMV")

a <- parameterEstimates(from_matrix)
b <- parameterEstimates(from_data)
key <- function(p) paste(p$lhs, p$op, p$rhs)
b <- b[match(key(a), key(b)), ]
shown <- data.frame(parameter = key(a), est.matrix = a$est, est.data = b$est, se.matrix = a$se, se.data = b$se)
print(format(shown[a$op %in% c("=~", "~~") & a$lhs != a$rhs | a$op == "=~", ], digits = 4), row.names = FALSE)
fm <- c("chisq.scaled", "df", "cfi.scaled", "rmsea.scaled")
print(rbind(matrix = fitMeasures(from_matrix, fm), data = fitMeasures(from_data, fm)))
de <- max(abs(a$est - b$est))
ds <- max(abs(a$se - b$se), na.rm = TRUE)
cat(sprintf("largest difference: estimates %.2g, standard errors %.2g\n", de, ds))
same <- all(round(a$est, 3) == round(b$est, 3)) && all(round(a$se, 3) == round(b$se, 3), na.rm = TRUE)
if (!same) {
  cat("the fits differ in the decimals lavaan prints\n")
  quit(status = 1)
}
