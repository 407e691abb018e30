# polychoric(): one table, or two ordered variables, fitted by the
# library's fit(); the S3 class "quorvant_polychoric" and its methods.

# The library's identifiers (quorvant/names.h) by table, each a vector of
# the words a person reads named by the identifiers: identifiers()$models
# is c(grid = "51-point latent grid", exact = ...).
identifiers <- function() .Call(C_qv_identifiers)

# The identifier of an R argument's value: R spells two_step as two.step.
method_id <- function(method) chartr(".", "_", method)

check_level <- function(ci, name = "ci") {
  if (is.null(ci)) return(NULL)
  if (!is.numeric(ci) || length(ci) != 1L || is.na(ci) || ci <= 0 || ci >= 1)
    stop(name, " must be a number strictly between 0 and 1, or NULL", call. = FALSE)
  as.double(ci)
}

check_count <- function(value, name, minimum) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || value != round(value) ||
      value < minimum || value > .Machine$integer.max)
    stop(name, " must be a whole number of at least ", minimum, call. = FALSE)
  as.integer(value)
}

check_correct <- function(correct) {
  if (!is.numeric(correct) || length(correct) != 1L || !is.finite(correct) || correct < 0)
    stop("correct must be a finite number of at least 0 (what is added to each empty cell; psych adds 0.5)",
         call. = FALSE)
  as.double(correct)
}

# The options of a peer's preset (the library's fit_options_like or, with
# `matrix`, matrix_options_like), named as the R arguments.
preset_of <- function(like, matrix) {
  peers <- names(identifiers()$peers)
  if (!is.character(like) || length(like) != 1L || is.na(like) || !like %in% peers)
    stop("like must be ", paste0("\"", peers, "\"", collapse = ", "), " or NULL", call. = FALSE)
  .Call(C_qv_preset, like, matrix)
}

check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    stop(name, " must be TRUE or FALSE", call. = FALSE)
  value
}

# The table of two variables' codes, over the categories the complete cases
# use, in their order; the variables' names go to the dimnames.
table_of_variables <- function(x, y, names) {
  if (length(x) != length(y))
    stop("x and y must have the same length; got ", length(x), " and ", length(y), call. = FALSE)
  cx <- as_codes(x, names[1L])
  cy <- as_codes(y, names[2L])
  # The library counts the cases with both codes (as it counts a pair of
  # items of a matrix).
  t <- .Call(C_qv_cross_table, as.double(cx), as.double(cy))
  if (t$cases == 0) stop("no case has both x and y", call. = FALSE)
  for (k in 1:2) {
    codes <- t[[paste0("codes", k)]]
    if (length(codes) > t$most)
      stop(names[k], " has ", length(codes), " distinct codes among the cases with both values; at most ", t$most,
           " categories are taken (10 with the grid model)", call. = FALSE)
  }
  counts <- t$counts
  storage.mode(counts) <- "integer"
  dimnames(counts) <- setNames(list(code_labels(x, t$codes1), code_labels(y, t$codes2)), names)
  as.table(counts)
}

# A table or matrix of counts as a plain numeric matrix.
counts_of <- function(x) {
  if (is.data.frame(x)) x <- as.matrix(x)
  if (!(is.matrix(x) || (is.table(x) && length(dim(x)) == 2L)))
    stop("x must be a table or matrix of counts (rows x columns), or give x and y, two variables",
         call. = FALSE)
  if (!is.numeric(x))
    stop("the table must hold numbers, not ", typeof(x), " values", call. = FALSE)
  m <- matrix(as.double(x), nrow(x), ncol(x))
  dimnames(m) <- dimnames(x)
  m
}

polychoric <- function(x, y = NULL, method = c("joint", "two.step"), model = c("exact", "grid"),
                       ci = 0.95, std.err = TRUE, two.step.se = c("robust", "conditional"),
                       max.evaluations = 5000L, drop.empty = TRUE, correct = 0,
                       correct.tables = c("all", "2x2"), like = NULL) {
  call <- match.call()
  if (!is.null(like)) {
    preset <- preset_of(like, FALSE)
    for (name in setdiff(names(preset), names(call)[-1L])) assign(name, preset[[name]])
  }
  correct <- check_correct(correct)
  correct.tables <- match.arg(correct.tables)
  method <- match.arg(method)
  model <- match.arg(model)
  two.step.se <- match.arg(two.step.se)
  ci <- check_level(ci)
  std.err <- check_flag(std.err, "std.err")
  drop.empty <- check_flag(drop.empty, "drop.empty")
  max.evaluations <- check_count(max.evaluations, "max.evaluations", 1)

  if (is.null(y) && is.data.frame(x) && ncol(x) == 2L) {
    var_names <- names(x)
    y <- x[[2L]]
    x <- x[[1L]]
  } else if (!is.null(y)) {
    var_names <- c(deparse1(substitute(x)), deparse1(substitute(y)))
  }
  table <- if (is.null(y)) counts_of(x) else table_of_variables(x, y, var_names)
  counts <- counts_of(table)
  vars <- names(dimnames(table))
  if (length(vars) != 2L || any(!nzchar(vars))) vars <- c("x", "y")

  r <- .Call(C_qv_fit, counts, method_id(method), model, two.step.se, ci, std.err,
             max.evaluations, drop.empty, correct, correct.tables)
  if (r$status %in% c("invalid_input", "unused_category")) stop(r$message, call. = FALSE)
  new_polychoric(r, table, counts, vars, ci, call)
}

# Labels of the categories kept in the fit (those not dropped).
kept_labels <- function(labels, n, dropped) {
  if (is.null(labels)) labels <- as.character(seq_len(n))
  if (length(dropped)) labels[-dropped] else labels
}

new_polychoric <- function(r, table, counts, vars, ci, call) {
  row_labels <- kept_labels(rownames(counts), nrow(counts), r$dropped.rows)
  col_labels <- kept_labels(colnames(counts), ncol(counts), r$dropped.cols)
  cut_names <- function(labels) paste0("t", seq_len(length(labels) - 1L))
  row.cuts <- setNames(r$thresholds1, cut_names(row_labels))
  col.cuts <- setNames(r$thresholds2, cut_names(col_labels))
  joint <- r$method == "joint"
  par_names <- c("rho", if (joint) c(paste0(vars[1L], "|", names(row.cuts)),
                                     paste0(vars[2L], "|", names(col.cuts))))
  var <- r$covariance
  if (!is.null(var)) dimnames(var) <- list(par_names, par_names)
  cells <- function(m) {
    if (!is.null(m)) dimnames(m) <- setNames(list(row_labels, col_labels), vars)
    m
  }
  structure(list(
    rho = r$rho,
    se = r$se,
    row.cuts = row.cuts,
    col.cuts = col.cuts,
    row.cuts.se = if (joint) setNames(r$thresholds1.se, names(row.cuts)),
    col.cuts.se = if (joint) setNames(r$thresholds2.se, names(col.cuts)),
    var = var,
    n = sum(counts),
    chisq = unname(r$g2["statistic"]),
    df = as.integer(r$g2["df"]),
    p.value = unname(r$g2["p.value"]),
    G2 = r$g2,
    X2 = r$x2,
    independence = r$independence,
    rho.zero.test = r$rho.zero.test,
    loglik = r$log.likelihood,
    parameters = r$parameters,
    pearson.r = r$pearson.r,
    observed = cells(r$observed),
    expected = cells(r$expected),
    residuals = cells(r$adjusted.residuals),
    ci = ci,
    interval = r$interval,
    wald.interval = r$wald.interval,
    status = r$status,
    error.analysis = r$error.analysis,
    at.boundary = r$at.boundary,
    message = r$message,
    corrected.cells = r$corrected.cells,
    method = r$method,
    model = r$model,
    se.method = r$se.method,
    se.conditional = r$se.conditional,
    dropped.rows = if (length(r$dropped.rows)) rownames(counts)[r$dropped.rows] %||% r$dropped.rows,
    dropped.cols = if (length(r$dropped.cols)) colnames(counts)[r$dropped.cols] %||% r$dropped.cols,
    evaluations = c(search = r$evaluations, error.analysis = r$evaluations.error.analysis),
    vars = vars,
    table = table,
    call = call
  ), class = "quorvant_polychoric")
}

`%||%` <- function(a, b) if (is.null(a)) b else a

fmt <- function(x, digits = 4) formatC(x, digits = digits, format = "f")

method_words <- function(object) {
  ids <- identifiers()
  paste0(ids$methods[[object$method]], ", ", ids$models[[object$model]])
}

print.quorvant_polychoric <- function(x, digits = 4, ...) {
  cat("Polychoric correlation (", method_words(x), ")\n", sep = "")
  se <- if (is.na(x$se)) "" else paste0(" (se ", fmt(x$se, digits), ")")
  cat("  rho = ", fmt(x$rho, digits), se, "\n", sep = "")
  if (!is.null(x$interval))
    cat("  ", 100 * x$interval$level, "% profile-likelihood interval: [",
        fmt(x$interval$lower, digits), ", ", fmt(x$interval$upper, digits), "]\n", sep = "")
  cat("Test of bivariate normality: G2 = ", fmt(x$G2[["statistic"]], 2), ", df = ", x$df,
      ", p = ", format.pval(x$G2[["p.value"]], digits = digits), "\n", sep = "")
  if (x$status != "converged" || x$error.analysis != "complete")
    cat("Status: ", x$status, "; error analysis: ", x$error.analysis, "\n", sep = "")
  if (nzchar(x$message)) cat("Note: ", x$message, "\n", sep = "")
  invisible(x)
}

summary.quorvant_polychoric <- function(object, ...) {
  est <- c(rho = object$rho)
  se <- c(rho = object$se)
  est <- c(est, setNames(object$row.cuts, paste0(object$vars[1L], "|", names(object$row.cuts))),
           setNames(object$col.cuts, paste0(object$vars[2L], "|", names(object$col.cuts))))
  # Two-step thresholds come from the margins, not from the search: no se.
  se <- c(se, if (object$method == "joint") c(object$row.cuts.se, object$col.cuts.se)
              else rep(NA_real_, length(est) - 1L))
  coefficients <- cbind(Estimate = est, `Std. Error` = unname(se))
  tests <- rbind(G2 = object$G2, X2 = object$X2, independence = object$independence,
                 `rho = 0` = if (!is.null(object$rho.zero.test)) object$rho.zero.test
                             else c(statistic = NA, df = NA, p.value = NA))
  structure(list(object = object, coefficients = coefficients, tests = tests,
                 interval = tryCatch(confint(object, "rho"), error = function(e) NULL)),
            class = "summary.quorvant_polychoric")
}

print.summary.quorvant_polychoric <- function(x, digits = 4, ...) {
  o <- x$object
  cat("Polychoric correlation (", method_words(o), ")\n", sep = "")
  cat("Cases: ", format(o$n), "; table ", nrow(o$observed), " x ", ncol(o$observed), "\n\n", sep = "")
  printCoefmat(x$coefficients, digits = digits, na.print = "")
  if (o$method == "two_step")
    cat("(two-step: thresholds from the marginal proportions; se of rho ", o$se.method, ")\n", sep = "")
  if (!is.null(x$interval)) {
    cat("\nInterval of rho (", attr(x$interval, "method"), "): [", fmt(x$interval[1L, 1L], digits), ", ",
        fmt(x$interval[1L, 2L], digits), "]\n", sep = "")
  }
  cat("\nTests:\n")
  print(x$tests, digits = digits)
  cat("\nStatus: ", o$status, "; error analysis: ", o$error.analysis, "; evaluations: ",
      o$evaluations[["search"]], " + ", o$evaluations[["error.analysis"]], "\n", sep = "")
  if (nzchar(o$message)) cat("Note: ", o$message, "\n", sep = "")
  invisible(x)
}

coef.quorvant_polychoric <- function(object, ...) {
  if (object$method == "joint")
    c(rho = object$rho, setNames(object$row.cuts, paste0(object$vars[1L], "|", names(object$row.cuts))),
      setNames(object$col.cuts, paste0(object$vars[2L], "|", names(object$col.cuts))))
  else c(rho = object$rho)
}

vcov.quorvant_polychoric <- function(object, ...) {
  if (is.null(object$var)) {
    n <- names(coef(object))
    return(matrix(NA_real_, length(n), length(n), dimnames = list(n, n)))
  }
  object$var
}

# Fisher's z interval of rho, as the library computes FitResult::wald_interval.
fisher_interval <- function(rho, se, level) {
  q <- qnorm((1 + level) / 2)
  z <- atanh(rho)
  tanh(c(z - q * se / (1 - rho^2), z + q * se / (1 - rho^2)))
}

confint.quorvant_polychoric <- function(object, parm, level = 0.95, ...) {
  level <- check_level(level, "level")
  cf <- coef(object)
  if (missing(parm)) parm <- names(cf)
  if (is.numeric(parm)) parm <- names(cf)[parm]
  unknown <- setdiff(parm, names(cf))
  if (length(unknown))
    stop("unknown parameter ", unknown[1L], "; the parameters are ", paste(names(cf), collapse = ", "),
         call. = FALSE)
  se <- sqrt(diag(vcov(object)))
  q <- qnorm((1 + level) / 2)
  out <- matrix(NA_real_, length(parm), 2L,
                dimnames = list(parm, paste(format(100 * c((1 - level) / 2, (1 + level) / 2),
                                                   trim = TRUE, scientific = FALSE, digits = 3), "%")))
  method <- character()
  for (p in parm) {
    if (p == "rho") {
      if (!is.null(object$interval) && isTRUE(all.equal(object$interval$level, level))) {
        out[p, ] <- c(object$interval$lower, object$interval$upper)
        method <- c(method, "profile likelihood")
      } else if (!is.null(object$wald.interval) && isTRUE(all.equal(object$wald.interval$level, level))) {
        out[p, ] <- c(object$wald.interval$lower, object$wald.interval$upper)
        method <- c(method, "Wald, Fisher z")
      } else if (!is.na(object$se)) {
        out[p, ] <- fisher_interval(object$rho, object$se, level)
        method <- c(method, "Wald, Fisher z")
      }
    } else {
      out[p, ] <- cf[[p]] + c(-q, q) * se[[p]]
      method <- c(method, "Wald")
    }
  }
  attr(out, "method") <- paste(unique(method), collapse = "; ")
  out
}

logLik.quorvant_polychoric <- function(object, ...) {
  structure(object$loglik, df = object$parameters, nobs = object$n, class = "logLik")
}

nobs.quorvant_polychoric <- function(object, ...) object$n

as.data.frame.quorvant_polychoric <- function(x, row.names = NULL, optional = FALSE, ...) {
  ci <- tryCatch(confint(x, "rho", level = x$ci %||% 0.95), error = function(e) matrix(NA_real_, 1L, 2L))
  data.frame(rho = x$rho, se = x$se, lower = ci[1L, 1L], upper = ci[1L, 2L], G2 = x$G2[["statistic"]],
             df = x$df, p.value = x$G2[["p.value"]], n = x$n, status = x$status,
             error.analysis = x$error.analysis, method = x$method, model = x$model,
             row.names = row.names, stringsAsFactors = FALSE)
}

quorvant_version <- function() .Call(C_qv_version)
