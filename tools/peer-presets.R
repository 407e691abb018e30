# The matrices of `quorvant matrix --like lavaan|psych|polycor` against
# those the peers compute by default on the same real questionnaires: the
# largest absolute difference of the correlations (and of polycor's
# standard errors) per preset and data set. docs/PEERS.md shows the
# figures.
#
#   Rscript tools/peer-presets.R [build/quorvant [SET...]]
#
# SET: the numbers of the data sets to run (all by default; 5 is psych's own
# switch to each pair's thresholds and its correction, when the items'
# numbers of categories differ).
#
# Needs R with lavaan, psych, psychTools and polycor (Debian's r-cran-*).

suppressPackageStartupMessages({
  library(lavaan)
  library(psych)
  library(polycor)
})
args <- commandArgs(trailingOnly = TRUE)
program <- normalizePath(if (length(args)) args[[1]] else "build/quorvant")
work <- tempfile("peer-presets-")
dir.create(work)

data(bfi, package = "psychTools")
data(ability, package = "psychTools")
ability <- as.data.frame(ability)  # a matrix: its items would have no names()
sets <- list(
  "bfi (25 items, 2800 cases)" = bfi[, 1:25],
  "bfi, first 150 cases" = bfi[1:150, 1:25],
  "ability (16 binary items, 1525 cases)" = ability,
  "ability, first 60 cases" = ability[1:60, ],
  "bfi with gender and education, first 400" = bfi[1:400, 1:27]
)
# Which presets each set is compared with, and the options beside them:
# psych computes the last set with global = FALSE (each pair's thresholds,
# 0.5 in each empty cell), as it does when the items' numbers of categories
# differ.
presets <- list(list("lavaan", character()), list("psych", character()), list("polycor", character()))
presets_of <- function(set) {
  if (set == 5) return(list(list("psych", c("--thresholds", "pair", "--correct", "0.5"))))
  presets
}
chosen <- if (length(args) > 1) as.integer(args[-1]) else seq_along(sets)

# The program's files of one run: rho (and se) as matrices named by item.
quorvant_matrix <- function(data, like, extra = character()) {
  csv <- file.path(work, "data.csv")
  out <- file.path(work, paste0("out-", like))
  write.csv(data, csv, row.names = FALSE, na = "")
  unlink(out, recursive = TRUE)
  status <- system2(program, c("matrix", csv, "--like", like, extra, "-q", "-j", "2", "--out", out),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("quorvant matrix --like ", like, " ended with status ", status)
  read <- function(name) {
    f <- file.path(out, name)
    if (!file.exists(f)) return(NULL)
    m <- as.matrix(read.csv(f, row.names = 1, check.names = FALSE))
    m
  }
  pairs <- read.csv(file.path(out, "pairs.csv"))
  list(rho = read("rho.csv"), se = read("se.csv"), smoothed = read("rho_smoothed.csv"),
       boundary = pairs[pairs$at_boundary %in% c("true", TRUE), c("item1", "item2")])
}

peer_matrix <- function(data, like) {
  quiet <- function(expr) suppressWarnings(suppressMessages(expr))
  switch(like,
    lavaan = list(rho = unclass(quiet(lavCor(data, ordered = names(data))))),
    psych = list(rho = quiet(polychoric(data, smooth = FALSE))$rho, smoothed = quiet(polychoric(data))$rho),
    polycor = {
      factors <- as.data.frame(lapply(data, ordered))
      h <- quiet(hetcor(factors, pd = FALSE))
      list(rho = h$correlations, se = h$std.errors, smoothed = quiet(hetcor(factors, std.err = FALSE))$correlations)
    })
}

# The largest absolute difference over the pairs, those at the boundary
# left out: there the likelihood rises to |rho| = 1, and each program's
# search stops somewhere on the flat ridge.
largest <- function(a, b, boundary = NULL) {
  items <- rownames(a)
  a <- unname(as.matrix(a)); b <- unname(as.matrix(b))
  off <- row(a) != col(a)
  if (!is.null(boundary) && nrow(boundary)) {
    i <- match(boundary$item1, items); j <- match(boundary$item2, items)
    off[cbind(i, j)] <- off[cbind(j, i)] <- FALSE
  }
  max(abs(a[off] - b[off]), na.rm = TRUE)
}

rows <- list()
for (k in chosen) {
  set <- names(sets)[k]
  data <- sets[[k]]
  for (preset in presets_of(k)) {
    like <- preset[[1]]
    peer <- peer_matrix(data, like)
    ours <- quorvant_matrix(data, like, preset[[2]])
    se <- if (!is.null(peer$se)) largest(ours$se, peer$se, ours$boundary) else NA
    # The peers that smooth return the smoothed matrix; where it differs
    # from the matrix (not positive definite), each smooths its own way.
    smoothed <- if (!is.null(peer$smoothed) && !is.null(ours$smoothed) && nrow(ours$boundary) == 0)
      largest(ours$smoothed, peer$smoothed) else NA
    options <- paste(c("--like", like, preset[[2]]), collapse = " ")
    row <- data.frame(data = set, options = options, rho = signif(largest(ours$rho, peer$rho, ours$boundary), 2),
                      se = signif(se, 2), boundary = nrow(ours$boundary), smoothed = signif(smoothed, 2),
                      check.names = FALSE)
    cat(sprintf("%-42s %-46s rho %-8.2g se %-8.2g boundary %-3d smoothed %-8.2g\n", set, options, row$rho, row$se,
                row$boundary, row$smoothed))
    rows[[length(rows) + 1L]] <- row
  }
}
cat("\n")
print(do.call(rbind, rows), row.names = FALSE)
unlink(work, recursive = TRUE)
