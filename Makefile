# Quillstead: every target installs what it needs first (scripts/install-deps is a no-op when all is there).

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_FLAGS ?=

.PHONY: all deps configure build run test test-unit test-asan test-fuzz bench clean install fuzz

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-app $(BUILD)/src/app/quillstead

# Every unit, widget, interop and corpus test through CTest, then the same suite built with
# AddressSanitizer + UndefinedBehaviorSanitizer, then a short run of every fuzz target.
# QUICK=1 runs only the first step.
test: test-unit
ifndef QUICK
test: test-asan test-fuzz
endif

test-unit: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -LE 'bench' $(CTEST_FLAGS)

# Leaks count as failures (LeakSanitizer is on with ASan); interop and corpus runs stay in the plain build.
test-asan: deps
	@[ -f $(BUILD)-asan/build.ninja ] || cmake -S . -B $(BUILD)-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQS_SANITIZE=ON -DQS_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -LE 'bench|interop|corpus' $(CTEST_FLAGS)

test-fuzz: deps
	FUZZ_SECONDS=$${FUZZ_SECONDS:-30} scripts/fuzz

# Longer fuzzing: FUZZ_SECONDS per target (default 120).
fuzz: deps
	FUZZ_SECONDS=$${FUZZ_SECONDS:-120} scripts/fuzz

bench: deps
	@scripts/install-deps bench
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD)-bench -j $(JOBS)
	cd $(BUILD)-bench && ctest --output-on-failure -L bench --verbose

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-fuzz
