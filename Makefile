# Set-up commands (see README): `make run` builds the program alone and runs
# it on the bundled example table; `make test` builds everything and runs
# every test; `make python` builds the Python module and installs it for
# /usr/bin/python3; `make r` builds the R package and installs it for the
# R found on the machine.

BUILD ?= build
EXAMPLE ?= examples/three-point-joint
CMAKE_FLAGS ?=

.PHONY: all build program run test bench clean deps deps-program python python-test r r-test r-check r-bench

all: build

deps:
	@sh tools/install-deps.sh

deps-program:
	@sh tools/install-deps.sh --program

# Everything: the program, the tests and the benchmarks.
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DQUORVANT_TESTS=ON -DQUORVANT_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)

# The program alone. A build directory not configured yet is configured
# without the tests and benchmarks, which need more packages; one that is
# keeps its configuration.
program: deps-program
	@test -f $(BUILD)/build.ninja || \
	  cmake -S . -B $(BUILD) -G Ninja -DQUORVANT_TESTS=OFF -DQUORVANT_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target quorvant

# Runs the program in a scratch copy of the example directory and shows the
# console, the report and the saved start values.
run: program
	rm -rf $(BUILD)/example-run && mkdir -p $(BUILD)/example-run
	cp $(EXAMPLE)/INPUT.qv $(BUILD)/example-run/
	cd $(BUILD)/example-run && ../quorvant; status=$$?; echo; echo "exit status $$status"
	@echo "---- OUTPUT.qv"; cat $(BUILD)/example-run/OUTPUT.qv
	@echo "---- START.qv"; cat $(BUILD)/example-run/START.qv

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

# The Python package `quorvant` (python/): turns the build's QUORVANT_PYTHON
# option on, builds the extension, and installs the package where
# /usr/bin/python3 finds locally installed modules
# (/usr/local/lib/python3.X/dist-packages).
PYTHON ?= /usr/bin/python3

python: deps
	cmake -S . -B $(BUILD) -G Ninja -DQUORVANT_PYTHON=ON -DQUORVANT_PYTHON_EXECUTABLE=$(PYTHON) $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target quorvant_python quorvant_fit_probe quorvant
	cmake --install $(BUILD) --component python

# The module's tests, on the build tree's copy of the package.
python-test: python
	QUORVANT_BUILD_DIR=$(abspath $(BUILD)) $(PYTHON) -m pytest -q python/tests

# The R package `quorvant` (r/): tools/r-package.sh assembles it with the
# library's sources under $(BUILD)/r-pkg, and R CMD INSTALL installs it into
# R_LIBRARY, by default the first folder of R's .libPaths() (on Debian
# /usr/local/lib/R/site-library), where library(quorvant) finds it.
R_LIBRARY ?= $(shell Rscript -e 'cat(.libPaths()[1])' 2>/dev/null)
R_MAKEFLAGS ?= -j2

r: deps
	sh tools/r-package.sh $(BUILD)/r-pkg
	MAKEFLAGS=$(R_MAKEFLAGS) R CMD INSTALL -l $(R_LIBRARY) $(BUILD)/r-pkg/quorvant

# The package's testthat tests, on a copy installed in $(BUILD)/r-lib and
# against the program of $(BUILD) (ctest runs the same as RPackage.testthat).
r-test: program
	MAKEFLAGS=$(R_MAKEFLAGS) sh tools/r-test.sh $(BUILD)

# R CMD build and R CMD check --no-manual of the self-contained tarball,
# assembled afresh in $(BUILD)/r-check (no objects of an earlier install).
r-check: deps
	rm -rf $(BUILD)/r-check && sh tools/r-package.sh $(BUILD)/r-check
	cd $(BUILD)/r-check && R CMD build --no-build-vignettes quorvant && \
	  MAKEFLAGS=$(R_MAKEFLAGS) _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual quorvant_*.tar.gz

# The R package against polycor and lavaan (bench/r-bench.R), on the copy
# that r-test installs.
r-bench: program
	sh tools/r-package.sh $(BUILD)/r-pkg
	mkdir -p $(BUILD)/r-lib
	MAKEFLAGS=$(R_MAKEFLAGS) R CMD INSTALL -l $(BUILD)/r-lib $(BUILD)/r-pkg/quorvant > $(BUILD)/r-install.log
	R_LIBS=$(abspath $(BUILD))/r-lib QUORVANT_PROGRAM=$(abspath $(BUILD))/quorvant Rscript bench/r-bench.R

# MATRIX_BENCH=all also runs the big matrix benchmarks (names starting with Big).
MATRIX_BENCH ?= -Big

bench: build
	$(BUILD)/bench/quorvant_bench
	$(BUILD)/bench/quorvant_matrix_bench $(if $(filter all,$(MATRIX_BENCH)),,--benchmark_filter=$(MATRIX_BENCH))

clean:
	rm -rf $(BUILD)
