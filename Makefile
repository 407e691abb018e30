# Set-up commands (see README): `make run` builds the program alone and runs
# it on the bundled example table; `make test` builds everything and runs
# every test; `make python` builds the Python module and installs it for
# /usr/bin/python3.

BUILD ?= build
EXAMPLE ?= examples/three-point-joint
CMAKE_FLAGS ?=

.PHONY: all build program run test bench clean deps deps-program python python-test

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

# MATRIX_BENCH=all also runs the big matrix benchmarks (names starting with Big).
MATRIX_BENCH ?= -Big

bench: build
	$(BUILD)/bench/quorvant_bench
	$(BUILD)/bench/quorvant_matrix_bench $(if $(filter all,$(MATRIX_BENCH)),,--benchmark_filter=$(MATRIX_BENCH))

clean:
	rm -rf $(BUILD)
