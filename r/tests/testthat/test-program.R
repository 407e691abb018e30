# The package's fits against the program's OUTPUT.json on the same tables:
# every figure identical, bit for bit (the JSON holds the shortest digits
# that read back as the same double).

read_report <- function(dir) {
  skip_if_not_installed("jsonlite")
  jsonlite::fromJSON(file.path(dir, "OUTPUT.json"), simplifyVector = FALSE)
}

num <- function(x) vapply(x, function(v) if (is.null(v)) NA_real_ else as.double(v), 0)

tables <- list(
  three = matrix(c(20, 5, 1, 4, 30, 6, 0, 8, 26), 3, byrow = TRUE),
  six = matrix(c(11, 10, 2, 0, 0, 1, 11, 30, 15, 7, 3, 0, 16, 28, 26, 23, 7, 3,
                 0, 11, 24, 35, 19, 5, 0, 7, 12, 26, 20, 8, 0, 1, 1, 11, 13, 14), 6, byrow = TRUE),
  negative = matrix(c(2, 9, 30, 8, 22, 7, 25, 6, 1), 3, byrow = TRUE),
  fractional = matrix(c(10.5, 2.25, 0.5, 3, 12.75, 4, 0, 5.5, 9), 3, byrow = TRUE)
)

for (name in names(tables)) for (two_step in c(FALSE, TRUE)) {
  test_that(paste0("the ", name, " table, ", if (two_step) "two-step" else "joint", ", is the program's fit"), {
    table <- tables[[name]]
    dir <- run_program(list(INPUT.qv = input_qv(table, two_step)), "--json")
    j <- read_report(dir)
    # The program's two-step standard error is the conditional one.
    f <- polychoric(table, method = if (two_step) "two.step" else "joint", two.step.se = "conditional",
                    model = "grid")
    expect_identical(j$status, f$status)
    expect_identical(j$error_analysis, f$error.analysis)
    rho <- j$estimates$rho
    expect_identical(f$rho, rho$estimate)
    expect_identical(f$se, as.double(rho$se))
    expect_identical(f$interval$lower, rho$interval$lower)
    expect_identical(f$interval$upper, rho$interval$upper)
    expect_identical(confint(f, "rho")[1, ], c(rho$interval$lower, rho$interval$upper), ignore_attr = TRUE)
    expect_identical(f$wald.interval$lower, rho$wald_interval$lower)
    expect_identical(f$wald.interval$upper, rho$wald_interval$upper)
    th <- j$estimates$thresholds
    rater <- vapply(th, `[[`, 0L, "rater")
    expect_identical(unname(f$row.cuts), num(lapply(th[rater == 1], `[[`, "estimate")))
    expect_identical(unname(f$col.cuts), num(lapply(th[rater == 2], `[[`, "estimate")))
    if (!two_step) {
      expect_identical(unname(f$row.cuts.se), num(lapply(th[rater == 1], `[[`, "se")))
      expect_identical(unname(f$col.cuts.se), num(lapply(th[rater == 2], `[[`, "se")))
    }
    expect_identical(f$G2[["statistic"]], j$fit$g2$statistic)
    expect_identical(f$G2[["p.value"]], as.double(j$fit$g2$p_value))
    expect_identical(f$df, j$fit$df)
    expect_identical(f$X2[["statistic"]], j$fit$pearson_x2$statistic)
    expect_identical(as.double(logLik(f)), j$fit$log_likelihood)
    expect_identical(f$pearson.r, j$pearson_r)
    expect_identical(as.vector(t(f$expected)), num(lapply(j$cells, `[[`, "expected")))
    expect_identical(as.vector(t(f$residuals)), num(lapply(j$cells, `[[`, "adjusted_residual")))
    expect_identical(f$rho.zero.test[["statistic"]], j$rho_zero_test$statistic)
  })
}

test_that("the matrix of a data set is the program's, to the bit", {
  skip_if_not_installed("psych")
  data <- psych::bfi[1:700, c("A1", "A2", "A3", "C1", "C2", "N1", "O2", "O5")]
  csv <- tempfile(fileext = ".csv")
  write.csv(data, csv, row.names = FALSE, na = "")
  out <- tempfile("matrix-")
  status <- system2(program(), c("matrix", csv, "--out", out, "-j", "1"), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  read_square <- function(file) {
    lines <- strsplit(readLines(file.path(out, file)), ",", fixed = TRUE)
    header <- lines[[1]][-1]
    values <- t(vapply(lines[-1], function(l) {
      v <- l[-1]
      length(v) <- length(header)
      v[is.na(v) | v == ""] <- NA
      as.numeric(v)
    }, numeric(length(header))))
    dimnames(values) <- list(vapply(lines[-1], `[`, "", 1L), header)
    values
  }
  m <- polychoric_matrix(data)
  expect_identical(m$rho, read_square("rho.csv"))
  se <- m$se
  diag(se) <- NA
  expect_identical(se, read_square("se.csv"))
})
