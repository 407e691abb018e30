# like = "lavaan" | "psych" | "polycor" against the peers themselves, on
# a small real questionnaire (five items of psych::bfi, with missing
# responses), to each peer's own precision; arguments given beside a
# preset override it; the zero-cell correction.

bfi_items <- function(n = 400) {
  skip_if_not_installed("psych")
  psych::bfi[seq_len(n), c("A1", "A2", "A3", "C1", "C4")]
}

largest_difference <- function(a, b) max(abs(unname(as.matrix(a)) - unname(as.matrix(b))))

test_that("like = \"lavaan\" is lavCor's matrix to 1e-6", {
  skip_if_not_installed("lavaan")
  data <- bfi_items()
  m <- polychoric_matrix(data, like = "lavaan")
  theirs <- unclass(lavaan::lavCor(data, ordered = names(data)))
  expect_lt(largest_difference(m$rho, theirs), 1e-6)
  expect_identical(c(m$model, m$missing, m$method), c("exact", "listwise", "two_step"))
  expect_true(all(is.na(m$se[upper.tri(m$se)])))
})

test_that("like = \"lavaan\" corrects the empty cell of a 2 x 2 table as lavCor does", {
  skip_if_not_installed("lavaan")
  skip_if_not_installed("psychTools")
  # Right/wrong answers of the first 60 cases of psychTools::ability (50
  # answered every item): six pairs' 2 x 2 tables have one empty cell.
  data <- as.data.frame(psychTools::ability[1:60, ])
  m <- polychoric_matrix(data, like = "lavaan")
  expect_identical(sum(grepl("zero-cell correction: 1 empty cell given 0.5", m$pairs$notes)), 6L)
  theirs <- unclass(suppressWarnings(lavaan::lavCor(data, ordered = names(data))))
  expect_lt(largest_difference(m$rho, theirs), 1e-6)
  # Without the correction those pairs lie elsewhere (at the boundary).
  plain <- polychoric_matrix(data, like = "lavaan", correct = 0)
  expect_gt(largest_difference(plain$rho, theirs), 0.1)
})

test_that("like = \"psych\" is polychoric()'s matrix to its optimiser's tolerance", {
  data <- bfi_items()
  m <- polychoric_matrix(data, like = "psych")
  theirs <- suppressWarnings(psych::polychoric(data))
  expect_lt(largest_difference(m$rho, theirs$rho), 1e-4)
  expect_lt(largest_difference(m$tau, theirs$tau), 1e-12)
  expect_false(is.null(m$rho.smoothed))
})

test_that("like = \"polycor\" is hetcor()'s matrix and standard errors", {
  skip_if_not_installed("polycor")
  data <- bfi_items(250)
  m <- polychoric_matrix(data, like = "polycor")
  theirs <- suppressWarnings(polycor::hetcor(as.data.frame(lapply(data, ordered))))
  # polycor's optim() stops within about 1e-4 of the maximum.
  expect_lt(largest_difference(m$rho, theirs$correlations), 3e-4)
  se <- m$se
  diag(se) <- 0
  expect_lt(largest_difference(se, theirs$std.errors), 1e-4)
  expect_identical(unique(m$pairs$se_method), "conditional")
})

test_that("arguments given beside a preset override it, and bad values are one clear error", {
  data <- bfi_items(200)
  m <- polychoric_matrix(data, like = "lavaan", missing = "pairwise", model = "grid", std.err = TRUE)
  expect_identical(c(m$missing, m$model), c("pairwise", "grid"))
  expect_false(anyNA(m$pairs$se))
  j <- polychoric_matrix(data, like = "psych", method = "joint")
  expect_identical(j$method, "joint")
  expect_error(polychoric_matrix(data, like = "SPSS"), "like must be \"lavaan\", \"psych\", \"polycor\" or NULL",
               fixed = TRUE)
  expect_error(polychoric_matrix(data, correct = -1), "correct must be a finite number of at least 0")
  expect_error(polychoric(matrix(c(20, 5, 0, 30), 2), correct = NA), "correct must be a finite number")
  expect_error(polychoric(matrix(c(20, 5, 0, 30), 2), like = "lavaan", correct.tables = "3x3"), "should be one of")
})

test_that("one table: the presets' corrections", {
  tab <- matrix(c(30, 0, 12, 25), 2)
  lav <- polychoric(tab, like = "lavaan")
  expect_identical(lav$corrected.cells, 1L)
  expect_identical(unname(lav$observed), matrix(c(29.5, 0.5, 12.5, 24.5), 2))
  expect_true(is.na(lav$se))
  expect_identical(polychoric(tab, like = "polycor")$corrected.cells, 0L)
  sparse <- matrix(c(20, 4, 0, 5, 30, 8, 0, 6, 26), 3)
  expect_identical(polychoric(sparse, like = "polycor")$se.method, "conditional")
  psy <- polychoric(sparse, like = "psych")
  expect_identical(psy$corrected.cells, 2L)
  expect_identical(psy$n, sum(sparse))
})
