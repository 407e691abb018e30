items <- function(n = 600, cols = c("A1", "A2", "A3", "A4", "A5", "C1", "C2", "C3")) {
  skip_if_not_installed("psych")
  psych::bfi[seq_len(n), cols]
}

test_that("the matrix is named, symmetric and shaped as psych's", {
  data <- items()
  m <- polychoric_matrix(data)
  expect_s3_class(m, "quorvant_matrix")
  expect_identical(dimnames(m$rho), list(names(data), names(data)))
  expect_identical(m$rho, t(m$rho))
  expect_identical(unname(diag(m$rho)), rep(1, ncol(data)))
  expect_identical(nrow(m$pairs), as.integer(choose(ncol(data), 2)))
  expect_identical(m$pairs$rho[m$pairs$item1 == "A1" & m$pairs$item2 == "C2"], m$rho["A1", "C2"])
  # tau as psych::polychoric gives it: items x thresholds, columns 1..k-1.
  expect_identical(dimnames(m$tau), list(names(data), as.character(1:5)))
  # Pairwise deletion keeps every case; n.obs counts them.
  expect_identical(m$n.obs, nrow(data))
  expect_output(print(m), "Polychoric correlation matrix of 8 items (two-step estimation, exact bivariate normal, pairwise",
                fixed = TRUE)
  expect_identical(as.data.frame(m), m$pairs)
})

test_that("ordered factors, factors, numbers and labelled values give one matrix", {
  data <- items(300, c("A1", "A2", "C1", "C5"))
  ref <- polychoric_matrix(data)$rho
  as_ordered <- data
  as_ordered$A1 <- factor(paste0("level", data$A1), levels = paste0("level", 1:6), ordered = TRUE)
  expect_identical(polychoric_matrix(as_ordered)$rho, ref)
  labelled <- data
  labelled$C1 <- structure(as.double(data$C1), labels = c(low = 1, high = 6), class = "haven_labelled")
  expect_identical(polychoric_matrix(labelled)$rho, ref)
  # The declared order counts: an item declared in reverse turns its signs.
  reversed <- data
  reversed$A2 <- factor(data$A2, levels = 6:1, ordered = TRUE)
  r <- polychoric_matrix(reversed)$rho
  expect_equal(r["A2", "C5"], -ref["A2", "C5"], tolerance = 1e-6)
  expect_identical(polychoric_matrix(as.matrix(data))$rho, ref)
})

test_that("listwise deletion fits every pair on the complete cases", {
  data <- items(500)
  m <- polychoric_matrix(data, missing = "listwise")
  complete <- na.omit(data)
  expect_identical(m$n.obs, nrow(complete))
  expect_identical(m$missing, "listwise")
  expect_identical(m$rho, polychoric_matrix(complete)$rho)
})

test_that("smoothing and item thresholds are passed through", {
  data <- items(400, c("A1", "A2", "A3", "A4"))
  m <- polychoric_matrix(data, smooth = TRUE, thresholds = "item", jobs = 2)
  expect_identical(dimnames(m$rho.smoothed), dimnames(m$rho))
  expect_true(all(m$pairs$status == "converged"))
  expect_identical(m$rho, polychoric_matrix(data, smooth = TRUE, thresholds = "item", jobs = 1)$rho)
})

test_that("data without two usable items or without cases is refused, as everywhere", {
  # A one-column data frame once gave a 1 x 1 matrix, a zero-row one a 0 x 0
  # matrix with a warning per item.
  expect_error(polychoric_matrix(data.frame(a = c(1, 2, 1, 2))),
               "^1 usable item; expected at least 2 items with 2 to 20 categories$")
  expect_error(polychoric_matrix(data.frame(a = c(1, 2, 1, 2)), model = "grid"), "with 2 to 10 categories")
  expect_error(polychoric_matrix(data.frame(a = numeric(0), b = numeric(0))), "the data has no cases")
  expect_warning(expect_error(polychoric_matrix(data.frame(a = c(1, 2, 1, 2), b = 1)), "^1 usable item"), NA)
})

test_that("errors are R errors with the library's words", {
  data <- items(200, c("A1", "A2", "A3"))
  expect_error(polychoric_matrix(data, method = "joint", acov = TRUE), "needs two-step estimation, not joint")
  expect_error(polychoric_matrix(data, missing = "pairwise", acov = TRUE), "listwise deletion, not pairwise")
  expect_error(polychoric_matrix(data, method = "joint", thresholds = "item"),
               "thresholds = \"item\" is for two-step estimation", fixed = TRUE)
  bad <- data
  bad$A2[3] <- 2.5
  expect_error(polychoric_matrix(bad), "item 'A2', case 3: 2.5 is not a whole-number category code")
  expect_error(polychoric_matrix(data.frame(a = letters[1:3], b = 1:3)), "item 'a' must be numeric")
  expect_error(polychoric_matrix(data, weights = 1:3), "one number per case")
  expect_error(polychoric_matrix(list(1, 2)), "data frame")
  # An item of too many categories is left out, with a warning naming it.
  wide <- data
  wide$age <- psych::bfi$age[1:200]
  expect_warning(m <- polychoric_matrix(wide), "item 'age' has")
  expect_identical(rownames(m$rho), c("A1", "A2", "A3"))
})

test_that("psych::fa and lavaan::cfa take the matrix as it comes", {
  skip_if_not_installed("lavaan")
  data <- items(1000, c("A1", "A2", "A3", "A4", "A5", "C1", "C2", "C3", "C4", "C5"))
  m <- polychoric_matrix(data)
  fa <- psych::fa(r = m$rho, nfactors = 2, n.obs = m$n.obs, fm = "minres", rotate = "none")
  expect_identical(dim(fa$loadings), c(10L, 2L))
  model <- "agree =~ A1 + A2 + A3 + A4 + A5\n consc =~ C1 + C2 + C3 + C4 + C5"
  fit <- lavaan::cfa(model, sample.cov = m$rho, sample.nobs = m$n.obs)
  expect_true(lavaan::lavInspect(fit, "converged"))
})

test_that("the asymptotic covariance matrix feeds lavaan's NACOV", {
  skip_if_not_installed("lavaan")
  data <- items(1000, c("A1", "A2", "A3", "A4", "A5"))
  m <- polychoric_matrix(data, acov = TRUE)
  if (is.null(m$acov)) skip(paste("no asymptotic covariance matrix from this library:", m$acov.note))
  expect_identical(m$missing, "listwise")
  expect_identical(m$n.obs, nrow(na.omit(data)))
  # With weights, N is their total, by which the matrix is scaled (it was
  # the count of cases, so lavaan's standard errors came out off by the
  # root of their ratio).
  complete <- na.omit(data)[1:500, ]
  weighted <- polychoric_matrix(complete, acov = TRUE, weights = rep(c(0.5, 3), 250))
  expect_identical(weighted$n.obs, 875L)
  expect_identical(attr(weighted$acov, "total"), 875)
  labels <- c(paste0(rep(names(data), each = 5), "|t", 1:5),
              combn(names(data), 2, function(p) paste(p, collapse = "~~")))
  expect_identical(dimnames(m$acov), list(labels, labels))
  expect_identical(m$acov, t(m$acov))
  # A factor model from the matrix, the thresholds and the asymptotic
  # covariance matrix is the model lavaan fits from the raw data (WLSMV):
  # the same estimates and robust standard errors, in the decimals lavaan
  # prints (the exact model is the one lavaan's matrix comes from).
  m <- polychoric_matrix(data, acov = TRUE, model = "exact")
  th <- unlist(lapply(names(data), function(item) {
    t <- m$tau[item, ]
    t[!is.na(t)]
  }))
  attr(th, "th.idx") <- rep(seq_along(data), rowSums(!is.na(m$tau)))
  model <- "agree =~ A1 + A2 + A3 + A4 + A5"
  invisible(capture.output(from_matrix <- suppressWarnings(lavaan::cfa(
    model, sample.cov = m$rho, sample.th = th, sample.nobs = m$n.obs, NACOV = m$acov,
    WLS.V = diag(1 / diag(m$acov)), estimator = "WLSMV", ordered = names(data)))))
  from_data <- lavaan::cfa(model, data = na.omit(data), ordered = names(data), estimator = "WLSMV")
  a <- lavaan::parameterEstimates(from_matrix)
  b <- lavaan::parameterEstimates(from_data)
  key <- function(p) paste(p$lhs, p$op, p$rhs)
  b <- b[match(key(a), key(b)), ]
  loadings <- a$op == "=~"
  expect_identical(round(a$est[loadings], 3), round(b$est[loadings], 3))
  expect_identical(round(a$se[loadings], 3), round(b$se[loadings], 3))
})

test_that("an interrupt stops a matrix and leaves the next call whole", {
  skip_on_os("windows")
  data <- items(2800, names(psych::bfi)[1:25])
  small <- items(300, c("A1", "A2", "A3"))
  before <- polychoric_matrix(small)
  # SIGINT to this process a moment after the call starts, from a process
  # of its own (system2 with wait = FALSE puts the whole command in the
  # background).
  script <- tempfile(fileext = ".sh")
  writeLines(sprintf("sleep 0.2; kill -INT %d", Sys.getpid()), script)
  system2("sh", script, wait = FALSE)
  outcome <- tryCatch(polychoric_matrix(rbind(data, data), method = "joint", ci = 0.95),
                      interrupt = function(e) "interrupted")
  if (!identical(outcome, "interrupted")) {
    # The run ended before the signal came: wait for it outside the call.
    tryCatch(Sys.sleep(2), interrupt = function(e) NULL)
    skip("the matrix was done before the interrupt arrived")
  }
  expect_identical(outcome, "interrupted")
  expect_identical(polychoric_matrix(small), before)
})

test_that("the table of pairs is the program's pairs.csv, column for column", {
  data <- items(300, c("A1", "A2", "C1", "C2", "C3"))
  # Joint estimation with few evaluations: some pairs stop at the limit,
  # fitted but without an estimate.
  m <- polychoric_matrix(data, method = "joint", model = "grid", max.evaluations = 500L, progress = FALSE)
  cells <- as.matrix(data)
  cells[is.na(cells)] <- ""
  csv <- paste0(c(paste(names(data), collapse = ","), apply(cells, 1L, paste, collapse = ",")), "\n", collapse = "")
  dir <- run_program(list(data.csv = csv),
                     c("matrix", "data.csv", "--joint", "--model", "grid", "--max-evaluations", "500", "--out", "out",
                       "-q", "-j", "1"))
  expected <- read.csv(file.path(dir, "out", "pairs.csv"), stringsAsFactors = FALSE, na.strings = "",
                       colClasses = "character")
  expect_identical(names(m$pairs), names(expected))
  stopped <- m$pairs$status == "limit_in_search"
  expect_true(any(stopped) && any(!stopped))
  # A stopped pair has no estimate and no fit statistics, but its counts of
  # evaluations, search and error analysis each.
  expect_true(all(is.na(m$pairs$rho[stopped]) & is.na(m$pairs$g2[stopped]) & is.na(m$pairs$df[stopped])))
  expect_true(all(m$pairs$evaluations_search[stopped] > 0))
  for (name in names(expected)) {
    got <- m$pairs[[name]]
    if (is.list(got)) got <- vapply(got, paste, "", collapse = " ")
    else if (is.logical(got)) got <- ifelse(is.na(got), NA, tolower(as.character(got)))
    else if (is.numeric(got)) {
      expect_identical(is.na(got), is.na(expected[[name]]), label = name)
      expect_equal(got, as.numeric(expected[[name]]), tolerance = 1e-14, label = name)
      next
    }
    got[!is.na(got) & got == ""] <- NA
    expect_identical(got, expected[[name]], label = name)
  }
})
