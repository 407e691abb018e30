# polyserial(): a continuous and an ordinal variable fitted by the
# library's polyserial(); the S3 class "quorvant_polyserial" and its methods.

# The largest |x| taken: beyond it the moments of x are not to be trusted.
max_continuous <- 1e300

polyserial <- function(x, y, weights = NULL, method = c("joint", "two.step"), ci = 0.95, std.err = TRUE,
                       two.step.se = c("robust", "conditional"), max.evaluations = 5000L) {
  call <- match.call()
  method <- match.arg(method)
  two.step.se <- match.arg(two.step.se)
  ci <- check_level(ci)
  std.err <- check_flag(std.err, "std.err")
  max.evaluations <- check_count(max.evaluations, "max.evaluations", 1)
  var_names <- c(deparse1(substitute(x)), deparse1(substitute(y)))
  if (length(x) != length(y))
    stop("x and y must have the same length; got ", length(x), " and ", length(y), call. = FALSE)
  if (inherits(x, "haven_labelled") || inherits(x, "labelled")) x <- unclass(x)
  if (!is.numeric(x) || is.factor(x))
    stop("x must be a numeric variable, not ", if (is.factor(x)) "a factor" else typeof(x), call. = FALSE)
  x <- as.double(x)
  cy <- as_codes(y, "y")
  if (!is.null(weights)) {
    if (!is.numeric(weights) || length(weights) != length(x))
      stop("weights must be numbers, one per case; got ", length(weights), " for ", length(x), call. = FALSE)
    weights <- as.double(weights)
  }
  keep <- !is.na(x) & !is.na(cy)
  bad <- which(keep & !(abs(x) <= max_continuous))
  if (length(bad))
    stop("x, case ", bad[1L], ": ", format(x[bad[1L]], digits = 17),
         " is not a finite number within 1e300 in size", call. = FALSE)
  if (any(keep & abs(as.double(cy)) > .Machine$integer.max))
    stop("y has codes beyond the range of R's integers; recode its categories", call. = FALSE)
  r <- .Call(C_qv_polyserial, x[keep], as.integer(cy[keep]), if (!is.null(weights)) weights[keep],
             method_id(method), two.step.se, ci, std.err, max.evaluations)
  if (r$status %in% c("invalid_input", "unused_category")) stop(r$message, call. = FALSE)
  labels <- code_labels(y, r$codes)
  cut_names <- paste0("t", seq_along(r$thresholds))
  joint <- r$method == "joint"
  par_names <- c("rho", if (joint) c(paste0(var_names[2L], "|", cut_names), "mean", "sd"))
  var <- r$covariance
  if (!is.null(var)) dimnames(var) <- list(par_names, par_names)
  structure(list(
    rho = r$rho,
    se = r$se,
    tau = setNames(r$thresholds, cut_names),
    tau.se = if (joint) setNames(r$thresholds.se, cut_names),
    mean = r$mean,
    sd = r$sd,
    mean.se = if (joint) r$mean.se,
    sd.se = if (joint) r$sd.se,
    var = var,
    n = r$cases,
    total.weight = r$total.weight,
    categories = labels,
    loglik = r$log.likelihood,
    parameters = r$parameters,
    rho.zero.test = r$rho.zero.test,
    ci = ci,
    interval = r$interval,
    wald.interval = r$wald.interval,
    status = r$status,
    error.analysis = r$error.analysis,
    at.boundary = r$at.boundary,
    message = r$message,
    method = r$method,
    se.method = r$se.method,
    se.conditional = r$se.conditional,
    evaluations = c(search = r$evaluations, error.analysis = r$evaluations.error.analysis),
    vars = var_names,
    call = call
  ), class = "quorvant_polyserial")
}

print.quorvant_polyserial <- function(x, digits = 4, ...) {
  kind <- if (length(x$categories) == 2L) "Biserial" else "Polyserial"
  cat(kind, " correlation (", identifiers()$methods[[x$method]], ")\n", sep = "")
  se <- if (is.na(x$se)) "" else paste0(" (se ", fmt(x$se, digits), ", ", x$se.method, ")")
  cat("  rho = ", fmt(x$rho, digits), se, "\n", sep = "")
  if (!is.null(x$interval))
    cat("  ", 100 * x$interval$level, "% profile-likelihood interval: [",
        fmt(x$interval$lower, digits), ", ", fmt(x$interval$upper, digits), "]\n", sep = "")
  cat("  ", x$vars[1L], ": mean ", format(x$mean, digits = digits), ", sd ", format(x$sd, digits = digits),
      "; ", x$vars[2L], ": ", length(x$categories), " categories; ", x$n, " cases\n", sep = "")
  if (x$status != "converged" || x$error.analysis != "complete")
    cat("Status: ", x$status, "; error analysis: ", x$error.analysis, "\n", sep = "")
  if (nzchar(x$message)) cat("Note: ", x$message, "\n", sep = "")
  invisible(x)
}

coef.quorvant_polyserial <- function(object, ...) {
  if (object$method == "joint")
    c(rho = object$rho, setNames(object$tau, paste0(object$vars[2L], "|", names(object$tau))),
      mean = object$mean, sd = object$sd)
  else c(rho = object$rho)
}

vcov.quorvant_polyserial <- function(object, ...) {
  if (is.null(object$var)) {
    n <- names(coef(object))
    return(matrix(NA_real_, length(n), length(n), dimnames = list(n, n)))
  }
  object$var
}

confint.quorvant_polyserial <- function(object, parm, level = 0.95, ...) {
  confint.quorvant_polychoric(object, parm, level, ...)
}

logLik.quorvant_polyserial <- function(object, ...) {
  structure(object$loglik, df = object$parameters, nobs = object$n, class = "logLik")
}

nobs.quorvant_polyserial <- function(object, ...) object$n
