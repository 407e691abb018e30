# The R package against the R programs its users would otherwise call, in one
# R process, in elapsed time (medians of repeated calls):
#
# 1. one 6 x 6 table (examples/six-point), joint maximum likelihood with
#    standard errors: quorvant::polychoric() against
#    polycor::polychor(ML = TRUE, std.err = TRUE);
# 2. the 25 items of psych::bfi (2,800 cases; the 2,436 complete ones), the
#    two-step matrix with standard errors: quorvant::polychoric_matrix()
#    against lavaan::lavCor(ordered = ...), which computes no standard
#    errors here (se = "none").
#
# The matrix is timed with the exact bivariate normal (the default, the
# model lavCor fits) and with the grid; the ratios are lavCor's time over
# quorvant's. With QUORVANT_PROGRAM set (make r-bench sets it), the program
# `quorvant matrix` is timed too, as a whole process. Run with `make r-bench` (it installs the package into build/r-lib first).

# Namespaces only: psych and polycor have functions of the same names.
for (pkg in c("quorvant", "polycor", "lavaan", "psych")) suppressPackageStartupMessages(loadNamespace(pkg))
polychoric <- quorvant::polychoric
polychoric_matrix <- quorvant::polychoric_matrix
polychor <- polycor::polychor
lavCor <- lavaan::lavCor
bfi <- psych::bfi

# Median elapsed seconds of `reps` calls of `f`, after one call to warm up.
time_median <- function(f, reps) {
  f()
  times <- vapply(seq_len(reps), function(i) {
    start <- proc.time()[["elapsed"]]
    f()
    proc.time()[["elapsed"]] - start
  }, 0)
  median(times)
}

# Calls of a fast `f` are timed in batches, so that one timing spans at
# least a tenth of a second.
time_batched <- function(f, batch, reps) time_median(function() for (i in seq_len(batch)) f(), reps) / batch

six <- matrix(c(11, 10, 2, 0, 0, 1, 11, 30, 15, 7, 3, 0, 16, 28, 26, 23, 7, 3,
                0, 11, 24, 35, 19, 5, 0, 7, 12, 26, 20, 8, 0, 1, 1, 11, 13, 14), 6, byrow = TRUE)

q <- polychoric(six)
p <- polychor(six, ML = TRUE, std.err = TRUE)
cat(sprintf("6 x 6 joint fit: quorvant rho %.6f (se %.6f), polycor rho %.6f (se %.6f)\n",
            q$rho, q$se, p$rho, sqrt(p$var[1, 1])))
# polychor computes no interval: the like-for-like call is ci = NULL; the
# default call adds the profile-likelihood interval of rho.
t_q <- time_batched(function() polychoric(six, ci = NULL), batch = 100, reps = 7)
t_qi <- time_batched(function() polychoric(six), batch = 100, reps = 7)
t_p <- time_median(function() polychor(six, ML = TRUE, std.err = TRUE), reps = 5)
cat(sprintf("  %-44s %9.3f ms\n", "polycor::polychor(ML = TRUE, std.err = TRUE)", 1000 * t_p))
cat(sprintf("  %-44s %9.3f ms %6.0f x\n", "quorvant::polychoric(ci = NULL)", 1000 * t_q, t_p / t_q))
cat(sprintf("  %-44s %9.3f ms %6.0f x\n\n", "quorvant::polychoric(), profile interval", 1000 * t_qi,
            t_p / t_qi))

items <- names(bfi)[1:25]
complete <- na.omit(bfi[items])
cat(sprintf("psych::bfi, %d items, %d complete cases (of %d), two-step matrix\n",
            length(items), nrow(complete), nrow(bfi)))
m <- polychoric_matrix(complete)
l <- lavCor(complete, ordered = items, se = "none", output = "cor")
cat(sprintf("  largest difference of the matrix (exact, the default) from lavCor's: %.2g\n",
            max(abs(m$rho - l[items, items]))))
# With standard errors (robust, two-step) unless the name says otherwise.
variants <- list(
  "exact (the default), jobs = 1" = function() polychoric_matrix(complete, jobs = 1),
  "exact, jobs = 2" = function() polychoric_matrix(complete, jobs = 2),
  "exact, no standard errors, jobs = 1" = function() polychoric_matrix(complete, std.err = FALSE, jobs = 1),
  "exact, all 2,800 cases pairwise, jobs = 1" = function() polychoric_matrix(bfi[items], jobs = 1),
  "grid, jobs = 1" = function() polychoric_matrix(complete, model = "grid", jobs = 1),
  "grid, jobs = 2" = function() polychoric_matrix(complete, model = "grid", jobs = 2)
)
t_l <- time_median(function() lavCor(complete, ordered = items, se = "none", output = "cor"), reps = 5)
cat(sprintf("  %-48s %8.3f s\n", "lavaan::lavCor, no standard errors", t_l))
for (name in names(variants)) {
  t <- time_median(variants[[name]], reps = 7)
  cat(sprintf("  %-48s %8.3f s  %5.1f x\n", paste0("quorvant, ", name), t, t_l / t))
}

# The program as a whole process (start, reading the CSV file, the fits,
# writing rho.csv, se.csv, pairs.csv, thresholds.csv and matrix.json), from
# the shell's point of view, against the same lavCor call inside R.
program <- Sys.getenv("QUORVANT_PROGRAM")
if (nzchar(program) && file.exists(program)) {
  csv <- tempfile(fileext = ".csv")
  out <- tempfile()
  write.csv(complete, csv, row.names = FALSE, na = "")
  run <- function(...) system2(program, c("matrix", csv, "-j", "1", "--out", out, ...), stdout = FALSE, stderr = FALSE)
  for (args in list(character(), c("--model", "grid"))) {
    t <- time_median(function() run(args), reps = 11)
    cat(sprintf("  %-48s %8.3f s  %5.1f x\n",
                paste0("quorvant matrix -j 1", if (length(args)) paste0(" ", paste(args, collapse = " ")) else "",
                       ", whole process"), t, t_l / t))
  }
}
