# Thin wrapper around CMake.  `make test` and `make demo` are the quick start.
JOBS ?= $(shell nproc)
ASAN_DIR := build/asan
RELEASE_DIR := build/release
# The optimised build with its tests and benchmarks, compiled by `make test`
# so that what only -O2 and _FORTIFY_SOURCE show (unused results, uninitialised
# reads) fails there too.
OPTIMISED_DIR := build/optimised
FUZZ_SECONDS ?= 10
FUZZ_SMOKE_SECONDS ?= 3
# The target that runs every dissector together gets a longer run in `make fuzz`.
FUZZ_FAMILY_SECONDS ?= 60

.PHONY: all deps test demo bench release fuzz clean

all: release

deps:
	@./scripts/install-deps.sh

# Sanitized build (AddressSanitizer + UndefinedBehaviorSanitizer) and every
# test; then the optimised build with tests and benchmarks, whose GoogleTest
# programs run too (the script tests run once, on the sanitized build). The
# sanitized build leaves the benchmarks out: `make bench` runs them.
# A few seconds of every fuzz target come before the sanitized run, so that
# its CTest summary closes the output. CTEST_ARGS narrows that run
# (e.g. CTEST_ARGS='-R rpc_probe').
test: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOLT_SANITIZE=ON \
	    -DZOLT_BENCHMARKS=OFF
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cmake -S . -B $(OPTIMISED_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DZOLT_TESTS=ON -DZOLT_BENCHMARKS=ON
	cmake --build $(OPTIMISED_DIR) -j $(JOBS)
	cd $(OPTIMISED_DIR) && ctest -L unit --output-on-failure -j $(JOBS) --timeout 600
	JOBS=$(JOBS) ./scripts/fuzz.sh $(FUZZ_SMOKE_SECONDS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --output-on-failure -j $(JOBS) --timeout 600 $(CTEST_ARGS)

release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOLT_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Only the two programs the demo runs are built.
demo: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOLT_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target zolt_remote zolt_collector
	@./scripts/demo.sh $(RELEASE_DIR)

# Benchmarks run on the optimised build only.
bench: release
	@for b in $(RELEASE_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

# libFuzzer targets (clang), FUZZ_SECONDS each; `make test` runs each for
# FUZZ_SMOKE_SECONDS.
fuzz:
	@FUZZ_TARGET_SECONDS="dissectors_fuzz=$(FUZZ_FAMILY_SECONDS)" ./scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build
