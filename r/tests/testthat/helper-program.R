# The QUORVANT program the package's results are compared with: the build's
# `quorvant`, named by QUORVANT_PROGRAM (tools/r-test.sh sets it). Tests that
# need it skip without it, e.g. under R CMD check of the tarball alone.
program <- function() {
  path <- Sys.getenv("QUORVANT_PROGRAM")
  if (!nzchar(path) || !file.exists(path)) skip("QUORVANT_PROGRAM does not name the built program")
  normalizePath(path)
}

# Runs the program in a new temporary directory holding `files` (a named
# list of texts) with `args`; returns the directory.
run_program <- function(files, args = character()) {
  exe <- program()
  dir <- tempfile("quorvant-run-")
  dir.create(dir)
  for (name in names(files)) writeLines(files[[name]], file.path(dir, name), sep = "")
  old <- setwd(dir)
  on.exit(setwd(old))
  status <- system2(exe, args, stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("the program ended with status ", status, " in ", dir)
  dir
}

# INPUT.qv of a square table, default start values.
input_qv <- function(table, two_step = FALSE, max_evaluations = 5000) {
  rows <- apply(table, 1L, function(r) paste(format(r, scientific = FALSE), collapse = " "))
  paste0(c("R package comparison", max_evaluations, "   0", sprintf("%4d", nrow(table)),
           if (two_step) "   1" else "   0", rows), "\n", collapse = "")
}
