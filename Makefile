# Set-up commands (see README): `make run` builds the program and runs it on
# the bundled example table; `make test` builds everything and runs every test.

BUILD ?= build
EXAMPLE ?= examples/three-point-joint
CMAKE_FLAGS ?=

.PHONY: all build run test bench clean deps

all: build

deps:
	@sh tools/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

# Runs the program in a scratch copy of the example directory and shows the
# console, the report and the saved start values.
run: build
	rm -rf $(BUILD)/example-run && mkdir -p $(BUILD)/example-run
	cp $(EXAMPLE)/INPUT.qv $(BUILD)/example-run/
	cd $(BUILD)/example-run && ../quorvant; status=$$?; echo; echo "exit status $$status"
	@echo "---- OUTPUT.qv"; cat $(BUILD)/example-run/OUTPUT.qv
	@echo "---- START.qv"; cat $(BUILD)/example-run/START.qv

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

# MATRIX_BENCH=all also runs the big matrix benchmarks (names starting with Big).
MATRIX_BENCH ?= -Big

bench: build
	$(BUILD)/bench/quorvant_bench
	$(BUILD)/bench/quorvant_matrix_bench $(if $(filter all,$(MATRIX_BENCH)),,--benchmark_filter=$(MATRIX_BENCH))

clean:
	rm -rf $(BUILD)
