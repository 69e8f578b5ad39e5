# Entry points. `make test` is what CI runs.
PRESET ?= default
JOBS ?= $(shell nproc)
BUILD_DIR := build/$(PRESET)
# Warnings are errors in CI.
export PREUPDATE_WERROR ?= $(if $(CI),ON,OFF)

.PHONY: deps configure build test bench asan tsan fuzz fuzz-build format clean demo readme-screenshots

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET) -DPREUPDATE_WARNINGS_AS_ERRORS=$(PREUPDATE_WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The sample game, its update server and two launches; DEMO_ARGS="--keep" keeps the folder.
demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target preupdate
	$(BUILD_DIR)/preupdate demo $(DEMO_ARGS)

# The README's screenshots (splash, download progress, an alert), drawn headless by the program.
readme-screenshots: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target preupdate
	bash scripts/readme-screenshots.sh $(BUILD_DIR) docs/screenshots

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench: build
	cmake --build $(BUILD_DIR) --target run_benchmarks

asan:
	$(MAKE) test PRESET=asan

tsan:
	$(MAKE) test PRESET=tsan

# Every fuzz target for FUZZ_SECONDS seconds (default 60) on its seed corpus, FUZZ_JOBS at once.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
fuzz: deps
	FUZZ_JOBS=$(FUZZ_JOBS) bash scripts/run-fuzz.sh $(FUZZ_SECONDS)

# The fuzz targets built, not run.
fuzz-build: deps
	bash scripts/run-fuzz.sh --build-only

# Every C++ source formatted in place (.clang-format); `ctest -L layout` checks it.
format: deps
	bash scripts/check-format.sh . --fix

clean:
	rm -rf build
