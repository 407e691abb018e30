# polyserial(): against the independent maximum-likelihood reference the C++
# tests read (tests/fit/polyserial_reference.json, when the package is tested
# from its checkout), the units of x, missing cases and bad input.

reference_path <- function() {
  root <- Sys.getenv("QUORVANT_SOURCE_DIR")
  if (!nzchar(root)) return("")
  file.path(root, "tests", "fit", "polyserial_reference.json")
}

test_that("the fit matches the independent maximum-likelihood one", {
  path <- reference_path()
  skip_if_not(nzchar(path) && file.exists(path), "no checkout to read the reference from")
  skip_if_not_installed("jsonlite")
  ref <- jsonlite::fromJSON(path, simplifyVector = TRUE, simplifyDataFrame = FALSE)
  for (case in ref$cases) {
    d <- Filter(function(d) d$name == case$data, ref$data)[[1L]]
    where <- paste(case$data, case$ordinal, case$method)
    r <- polyserial(d$x, d$ordinals[[case$ordinal]], weights = d$weights,
                    method = if (case$method == "joint") "joint" else "two.step")
    expect_identical(r$error.analysis, "complete", label = where)
    expect_lt(abs(r$rho - case$rho), 1e-6, label = where)
    expect_equal(r$se, case$se_rho, tolerance = 0.005, label = where)
    expect_lt(max(abs(unname(r$tau) - case$thresholds)), 1e-6, label = where)
    if (case$method == "joint") {
      expect_equal(r$sd.se, case$se_sd, tolerance = 0.005, label = where)
      expect_identical(names(coef(r)), c("rho", paste0("d$ordinals[[case$ordinal]]|t", seq_along(r$tau)), "mean", "sd"))
    } else {
      expect_equal(r$se.conditional, case$se_conditional, tolerance = 0.005, label = where)
    }
  }
})

test_that("age with A2 of bfi: the same rho in years and in centuries, and the S3 methods", {
  skip_if_not_installed("psych")
  b <- psych::bfi[complete.cases(psych::bfi[, c("age", "A2")]), ]
  years <- polyserial(b$age, b$A2, method = "two.step")
  centuries <- polyserial(b$age / 100, b$A2, method = "two.step")
  expect_lt(abs(centuries$rho - years$rho), 1e-13)
  expect_equal(centuries$sd * 100, years$sd, tolerance = 1e-12)
  expect_identical(years$se.method, "robust")
  expect_identical(nobs(years), nrow(b))
  expect_s3_class(logLik(years), "logLik")
  ci <- confint(years, "rho")
  expect_true(ci[1L, 1L] < years$rho && years$rho < ci[1L, 2L])
  expect_output(print(years), "Polyserial correlation")
  j <- polyserial(b$age, b$A2)
  expect_identical(dim(vcov(j)), c(8L, 8L))
})

test_that("missing cases are left out and ordered factors keep their declared order", {
  set.seed(4)
  z <- rnorm(200)
  y <- findInterval(0.5 * z + rnorm(200, sd = 0.85), c(-0.3, 0.6)) + 1L
  r <- polyserial(z, y)
  lv <- c("low", "mid", "high")
  f <- polyserial(c(z, NA, 1), factor(c(lv[y], "low", NA), levels = lv, ordered = TRUE))
  expect_identical(f$rho, r$rho)
  expect_identical(f$n, 200L)
  expect_identical(f$categories, lv)
})

test_that("bad input is an R error naming the case", {
  expect_error(polyserial(c(1, 2, 3), c(1, 2)), "same length")
  expect_error(polyserial(c(1, Inf, 3), c(1, 2, 1)), "x, case 2: Inf")
  expect_error(polyserial(c(4, 4, 4), c(1, 2, 1)), "x is constant")
  expect_error(polyserial(c(1, 2, 3), c(5, 5, 5)), "y has 1 code")
  expect_error(polyserial(c(1, 2, 3), c(1, 2, 1), weights = c(1, -1, 1)), "the weight of case 2 is -1")
})
