# Set-up commands (see README): `make run` builds the program alone and runs
# it on the bundled example table; `make test` builds everything and runs
# every test.

BUILD ?= build
EXAMPLE ?= examples/three-point-joint
CMAKE_FLAGS ?=

.PHONY: all build program run test bench clean deps deps-program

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

bench: build
	$(BUILD)/bench/quorvant_bench

clean:
	rm -rf $(BUILD)
