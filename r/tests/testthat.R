library(testthat)
library(quorvant)

test_check("quorvant")
