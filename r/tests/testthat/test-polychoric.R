three <- matrix(c(20, 5, 1, 4, 30, 6, 0, 8, 26), 3, byrow = TRUE)

# The cases of a table as two vectors of codes.
cases_of <- function(table, xcodes = seq_len(nrow(table)), ycodes = seq_len(ncol(table))) {
  i <- rep(rep(seq_len(nrow(table)), ncol(table)), as.vector(table))
  j <- rep(rep(seq_len(ncol(table)), each = nrow(table)), as.vector(table))
  list(x = xcodes[i], y = ycodes[j])
}

test_that("two variables give the fit of their table, in the order of their categories", {
  ref <- polychoric(three)
  v <- cases_of(three)
  # Numbers in numeric order, whatever their values.
  expect_identical(polychoric(v$x, v$y)$rho, ref$rho)
  w <- cases_of(three, c(-5, 0, 12), c(1, 7, 100))
  expect_identical(polychoric(w$x, w$y)$rho, ref$rho)
  # Ordered factors in their declared order, not the alphabetical one.
  lv <- c("low", "mid", "high")
  fx <- factor(lv[v$x], levels = lv, ordered = TRUE)
  fy <- factor(lv[v$y], levels = lv, ordered = TRUE)
  f <- polychoric(fx, fy)
  expect_identical(f$rho, ref$rho)
  expect_identical(rownames(f$observed), lv)
  # Declared the other way round, the correlation of one rater turns.
  rev_y <- factor(lv[v$y], levels = rev(lv), ordered = TRUE)
  expect_equal(polychoric(fx, rev_y)$rho, -ref$rho, tolerance = 1e-6)
  # A data frame of two columns is two variables.
  expect_identical(polychoric(data.frame(a = fx, b = fy))$rho, ref$rho)
  expect_identical(coef(polychoric(data.frame(a = fx, b = fy)))[2:3] |> names(), c("a|t1", "a|t2"))
})

test_that("a case missing either value is left out, and unused levels with it", {
  v <- cases_of(three)
  x <- c(v$x, NA, 2)
  y <- c(v$y, 1, NA)
  expect_identical(polychoric(x, y)$rho, polychoric(three)$rho)
  fx <- factor(x, levels = 1:4, ordered = TRUE)
  expect_identical(polychoric(fx, y)$rho, polychoric(three)$rho)
})

test_that("an empty category of a table is dropped and named, or refused", {
  t4 <- cbind(three[, 1:2], 0, three[, 3])
  f <- polychoric(t4)
  expect_identical(f$rho, polychoric(three)$rho)
  expect_identical(f$dropped.cols, 3L)
  expect_match(f$message, "category")
  expect_error(polychoric(t4, drop.empty = FALSE), "categor")
})

test_that("the methods agree with the fields", {
  f <- polychoric(three)
  expect_s3_class(f, "quorvant_polychoric")
  expect_identical(names(coef(f)), c("rho", "x|t1", "x|t2", "y|t1", "y|t2"))
  expect_identical(dimnames(vcov(f)), list(names(coef(f)), names(coef(f))))
  expect_identical(vcov(f)[1, 1], f$var[1, 1])
  expect_identical(nobs(f), 100)
  ll <- logLik(f)
  expect_identical(attr(ll, "df"), 5L)
  # The profile interval at its level; Fisher's z interval at another.
  expect_identical(attr(confint(f, "rho"), "method"), "profile likelihood")
  ci90 <- confint(f, "rho", level = 0.9)
  expect_identical(attr(ci90, "method"), "Wald, Fisher z")
  z <- atanh(f$rho) + c(-1, 1) * qnorm(0.95) * f$se / (1 - f$rho^2)
  expect_equal(unname(ci90[1, ]), tanh(z))
  expect_equal(unname(confint(f, "x|t1")[1, ]), f$row.cuts[[1]] + c(-1, 1) * qnorm(0.975) * f$row.cuts.se[[1]])
  d <- as.data.frame(f)
  expect_identical(d$rho, f$rho)
  expect_identical(c(d$lower, d$upper), c(f$interval$lower, f$interval$upper))
  expect_output(print(f), "Polychoric correlation (joint estimation, exact bivariate normal)", fixed = TRUE)
  expect_output(print(f), "rho = 0.8748 \\(se 0.0387\\)")
  expect_output(print(summary(f)), "Std. Error")
  # Two-step: rho alone is estimated; with no profile interval asked for,
  # confint gives the Wald interval the fit carries.
  t2 <- polychoric(three, method = "two.step", ci = NULL)
  expect_identical(names(coef(t2)), "rho")
  expect_identical(t2$se.method, "robust")
  expect_null(t2$interval)
  expect_identical(attr(confint(t2), "method"), "Wald, Fisher z")
})

test_that("the exact model takes up to 20 categories, the grid 10", {
  set.seed(3)
  x <- sample(1:12, 400, replace = TRUE)
  y <- pmin(12, pmax(1, x + sample(-2:2, 400, replace = TRUE)))
  expect_error(polychoric(x, y, model = "grid"), "10")
  f <- polychoric(x, y)  # the exact model, the default
  expect_identical(f$model, "exact")
  expect_gt(f$rho, 0.8)
})

test_that("bad input is an R error with the library's words", {
  expect_error(polychoric(matrix(c(1, -2, 3, 4), 2)), "negative")
  expect_error(polychoric(matrix(1:3, 1)), "categor")
  expect_error(polychoric(c("a", "b"), c("a", "b")), "must be numeric codes or a factor")
  first <- c(1, 2.5)
  expect_error(polychoric(first, c(1, 2)), "first, case 2: 2.5 is not a whole-number category code")
  expect_error(polychoric(1:3, 1:4), "same length")
  expect_error(polychoric(c(NA, 1, 2), c(1, NA, NA)), "no case has both x and y")
  expect_error(polychoric(1:30, rep(1:2, 15)), "1:30 has 30 distinct codes among the cases with both values")
  expect_error(polychoric(three, ci = 1.5), "ci must be")
  expect_error(polychoric(three, method = "none"), "should be one of")
  expect_error(polychoric(list(1, 2)), "table or matrix of counts")
})
