# Thin wrapper around CMake.  `make test` and `make demo` are the quick start.
JOBS ?= $(shell nproc)
ASAN_DIR := build/asan
RELEASE_DIR := build/release
FUZZ_SECONDS ?= 10
FUZZ_SMOKE_SECONDS ?= 3
# The target that runs every dissector together gets a longer run in `make fuzz`.
FUZZ_FAMILY_SECONDS ?= 60

.PHONY: all deps test demo bench release fuzz clean

all: release

deps:
	@./scripts/install-deps.sh

# Sanitized build (AddressSanitizer + UndefinedBehaviorSanitizer) and every test.
# The benchmarks are left out of it: they are built and run by `make bench`.
# A few seconds of every fuzz target come first, so that CTest's summary
# closes the output.
test: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOLT_SANITIZE=ON \
	    -DZOLT_BENCHMARKS=OFF
	cmake --build $(ASAN_DIR) -j $(JOBS)
	JOBS=$(JOBS) ./scripts/fuzz.sh $(FUZZ_SMOKE_SECONDS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --output-on-failure -j $(JOBS) --timeout 600

release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOLT_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: release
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
