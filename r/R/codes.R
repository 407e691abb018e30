# Turning R's columns into the whole-number category codes the library
# takes: an ordered factor in its declared order, a factor in the order of
# its levels, numbers (and labelled values, by their numeric codes) in
# numeric order.

# Codes beyond this are not all exactly representable as doubles.
max_code <- 2^53

# `v` as integer or double codes, NA for a missing response; `what` names it
# in errors.
as_codes <- function(v, what) {
  if (is.factor(v)) return(as.integer(v))
  if (inherits(v, "haven_labelled") || inherits(v, "labelled")) v <- unclass(v)
  attributes(v) <- NULL
  if (is.logical(v) && all(is.na(v))) return(as.integer(v))
  if (is.logical(v))
    stop(what, " holds logical values; give category codes (numbers or factor levels)", call. = FALSE)
  if (!is.numeric(v))
    stop(what, " must be numeric codes or a factor, not ", typeof(v), call. = FALSE)
  if (is.integer(v)) return(v)
  bad <- which(!is.na(v) & (!is.finite(v) | v != round(v) | abs(v) > max_code))
  if (length(bad))
    stop(what, ", case ", bad[1L], ": ", format(v[bad[1L]], digits = 17),
         " is not a whole-number category code", call. = FALSE)
  v
}

# The labels of the categories a column's codes stand for: the levels of a
# factor, the numbers themselves otherwise.
code_labels <- function(v, codes) {
  if (is.factor(v)) levels(v)[codes] else format(codes, trim = TRUE, scientific = FALSE)
}
