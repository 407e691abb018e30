# polychoric_matrix(): the polychoric correlation matrix of the columns of a
# data frame, by the library's polychoric_matrix(); the S3 class
# "quorvant_matrix".

polychoric_matrix <- function(data, method = c("two.step", "joint"), model = c("exact", "grid"),
                              missing = c("pairwise", "listwise"), thresholds = c("pair", "item"),
                              smooth = FALSE, jobs = 1L, acov = FALSE, std.err = TRUE, ci = NULL,
                              weights = NULL, min.cases = 10L, max.evaluations = 5000L,
                              progress = interactive(), two.step.se = c("robust", "conditional"),
                              correct = 0, correct.tables = c("all", "2x2"), like = NULL) {
  call <- match.call()
  missing_given <- !base::missing(missing)
  if (!is.null(like)) {
    # The preset's values for the arguments not given; a preset choice that
    # cannot go with an argument given yields to it (joint estimation takes
    # each pair's thresholds; acov listwise deletion and the robust error).
    given <- names(call)[-1L]
    preset <- preset_of(like, TRUE)
    if ("method" %in% given && identical(match.arg(method), "joint") && !"thresholds" %in% given)
      preset$thresholds <- "pair"
    if ("acov" %in% given && isTRUE(acov)) {
      preset$missing <- "listwise"
      preset$two.step.se <- "robust"
    }
    for (name in setdiff(names(preset), given)) assign(name, preset[[name]])
    missing_given <- TRUE
  }
  method <- match.arg(method)
  model <- match.arg(model)
  # Left unset, the library chooses: listwise with acov, pairwise without.
  missing_id <- if (!missing_given) "" else match.arg(missing, c("pairwise", "listwise"))
  thresholds <- match.arg(thresholds)
  two.step.se <- match.arg(two.step.se)
  correct <- check_correct(correct)
  correct.tables <- match.arg(correct.tables)
  smooth <- check_flag(smooth, "smooth")
  acov <- check_flag(acov, "acov")
  std.err <- check_flag(std.err, "std.err")
  progress <- check_flag(progress, "progress")
  ci <- check_level(ci)
  jobs <- check_count(jobs, "jobs", 1)
  min.cases <- check_count(min.cases, "min.cases", 0)
  max.evaluations <- check_count(max.evaluations, "max.evaluations", 1)

  if (is.matrix(data)) data <- as.data.frame(data, stringsAsFactors = FALSE)
  if (!is.data.frame(data)) stop("data must be a data frame (or matrix) of items, one column each", call. = FALSE)
  items <- names(data)
  if (is.null(items) || anyNA(items) || any(!nzchar(items))) stop("every item needs a name", call. = FALSE)
  if (nrow(data) == 0L) stop("the data has no cases; expected one row of responses per case", call. = FALSE)
  if (anyDuplicated(items)) stop("the item names are not unique: ", items[anyDuplicated(items)], call. = FALSE)
  columns <- lapply(items, function(name) as_codes(data[[name]], paste0("item '", name, "'")))
  if (!is.null(weights)) {
    if (!is.numeric(weights) || length(weights) != nrow(data))
      stop("weights must hold one number per case (", nrow(data), ")", call. = FALSE)
    if (any(!is.finite(weights) | weights < 0)) stop("weights must be finite and non-negative", call. = FALSE)
    weights <- as.double(weights)
  }

  r <- .Call(C_qv_matrix, columns, items, weights, method_id(method), model, missing_id, thresholds,
             std.err, ci, max.evaluations, as.double(min.cases), jobs, smooth, acov, progress, two.step.se,
             correct, correct.tables)
  if (nzchar(r$error)) stop(r$error, call. = FALSE)
  if (r$cancelled) stop("the matrix computation failed", call. = FALSE)
  # As the program and the Python module refuse it: a matrix needs two items.
  usable <- length(r$items)
  if (usable < 2L)
    stop(usable, " usable item", if (usable == 1L) "" else "s", "; expected at least 2 items with 2 to ",
         .Call(C_qv_max_categories)[[model]], " categories", call. = FALSE)
  for (line in r$left.out) warning(line, call. = FALSE)
  new_matrix(r, data, method, model, call)
}

new_matrix <- function(r, data, method, model, call) {
  names <- vapply(r$items, `[[`, "", "name")
  label <- function(m) {
    if (!is.null(m)) dimnames(m) <- list(names, names)
    m
  }
  # Each item's thresholds, in a matrix shaped as psych's polychoric() gives
  # its `tau`: one row per item, one column per threshold, NA beyond an
  # item's own.
  cuts <- lapply(r$items, `[[`, "thresholds")
  width <- max(0L, lengths(cuts))
  tau <- matrix(NA_real_, length(cuts), width, dimnames = list(names, seq_len(width)))
  for (k in seq_along(cuts)) tau[k, seq_along(cuts[[k]])] <- cuts[[k]]
  # Labels of each item's categories: the factor levels, or the codes.
  categories <- setNames(lapply(r$items, function(it) {
    v <- data[[it$name]]
    code_labels(v, it$categories)
  }), names)
  # The library's table of pairs as it comes, its names those of pairs.csv;
  # categories1 and categories2 are list columns of codes.
  pairs <- structure(r$pairs, class = "data.frame", row.names = seq_along(r$pairs$item1))
  acov <- NULL
  if (!is.null(r$acov)) {
    acov <- r$acov$values
    dimnames(acov) <- list(r$acov$labels, r$acov$labels)
    attr(acov, "cases") <- r$acov$cases
    attr(acov, "total") <- r$acov$total
  }
  structure(list(
    rho = label(r$rho),
    se = label(r$se),
    pairs = pairs,
    tau = tau,
    categories = categories,
    counts = setNames(lapply(r$items, `[[`, "counts"), names),
    n.obs = n_obs(r),
    rho.smoothed = label(r$smoothed),
    smallest.eigenvalue = r$smallest.eigenvalue,
    acov = acov,
    acov.note = r$acov.note,
    left.out = r$left.out,
    method = method_id(method),
    model = model,
    missing = r$missing,
    complete = r$complete,
    fingerprint = r$fingerprint,
    call = call
  ), class = "quorvant_matrix")
}

# N of the matrix: with the asymptotic covariance matrix, the total weight of
# its cases (the matrix is N times the covariance of the estimates, so
# lavaan's sample.nobs must be that N); otherwise the cases behind the pairs.
n_obs <- function(r) {
  if (is.null(r$acov)) return(as.integer(r$cases))
  total <- r$acov$total
  if (total == round(total) && total <= .Machine$integer.max) as.integer(total) else total
}

print.quorvant_matrix <- function(x, digits = 3, ...) {
  n <- nrow(x$rho)
  ids <- identifiers()
  cat("Polychoric correlation matrix of ", n, " items (", ids$methods[[x$method]], ", ", ids$models[[x$model]], ", ",
      x$missing, " deletion, n.obs = ", x$n.obs, ")\n\n", sep = "")
  print(round(x$rho, digits), na.print = "NA")
  failed <- x$pairs[is.na(x$pairs$rho), , drop = FALSE]
  if (nrow(failed))
    cat("\n", nrow(failed), " pair", if (nrow(failed) > 1L) "s", " without an estimate (see $pairs)\n", sep = "")
  if (!is.na(x$smallest.eigenvalue) && x$smallest.eigenvalue <= 0)
    cat("\nThe matrix is not positive definite (smallest eigenvalue ", format(x$smallest.eigenvalue, digits = 3),
        "); smooth = TRUE gives the nearest one that is\n", sep = "")
  if (!is.null(x$acov)) cat("\nAsymptotic covariance matrix: ", nrow(x$acov), " statistics ($acov)\n", sep = "")
  else if (nzchar(x$acov.note)) cat("\nNo asymptotic covariance matrix: ", x$acov.note, "\n", sep = "")
  if (length(x$left.out)) cat("\nLeft out:\n", paste0("  ", x$left.out, "\n"), sep = "")
  invisible(x)
}

as.data.frame.quorvant_matrix <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$pairs
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}
