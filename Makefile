# Veltrim: `make run` builds and starts the program (only the program and its resources), `make test`
# builds everything and runs every test, `make bench` builds and runs the engine's benchmark. Each
# installs what it needs first (scripts/install-deps.sh).
JOBS ?= $(shell nproc)
# Tests at once: most of a test's time is spent waiting for a window, a process or the disk, so twice as
# many as the processors keep them busy (every test waits for events, not for a time, and holds on a busy
# machine).
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CMAKE_FLAGS ?=

.PHONY: all deps configure build program run test test-release test-asan test-tsan check-odr bench format format-check clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

# Everything: the program, the tests and the benchmarks.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program and what it needs at run time (build/Resources), nothing else.
program: configure
	cmake --build $(BUILD) -j $(JOBS) --target veltrim veltrim_resources

run: program
	@bash scripts/run.sh $(BUILD)

# ctest over one build folder: the disk shared or taken whole as its tests ask (tests/CMakeLists.txt).
run_tests = ctest --test-dir $(1) --output-on-failure -j $(TEST_JOBS) --resource-spec-file $(abspath $(1))/test-resources.json

test-release: build
	$(call run_tests,$(BUILD))

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRIM_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(call run_tests,$(ASAN_BUILD))

# The test programs whose tests start threads, under ThreadSanitizer (tests/CMakeLists.txt lists them):
# a data race or a lock-order inversion in our code fails the case it happens in.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRIM_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target vt_tsan_tests
	$(call run_tests,$(TSAN_BUILD))

# The one-definition check: the optimised build links every program with link-time optimisation and fails
# when two files give one class, enum, function or variable two different definitions or types; its test
# OneDefinitionCheck.FailsOnAClash proves, with the same flags, that a clash is still refused.
check-odr: build
	ctest --test-dir $(BUILD) --output-on-failure -R '^OneDefinitionCheck\.'

# Every test, in the release build (which is also the one-definition check) and again under
# AddressSanitizer + UBSan, the threaded ones under ThreadSanitizer.
test: test-release test-asan test-tsan

# The engine against fio on one folder (default: a folder under the build tree); see bench/.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench_engine
	bash bench/engine-vs-fio.sh $(BENCH_FOLDER)

# Every C and C++ file of the repository, formatted with its .clang-format.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' '*.c')

format: deps
	clang-format -i $(FORMAT_FILES)

# Lists the files `make format` would change and fails when there is one (the files checked side by side).
format-check: deps
	@bad=$$(printf '%s\n' $(FORMAT_FILES) | xargs -P $(JOBS) -n 16 sh -c \
	  'for f; do clang-format --dry-run --Werror "$$f" >/dev/null 2>&1 || echo "$$f"; done' sh | sort); \
	if [ -n "$$bad" ]; then echo "Not formatted (run make format):"; echo "$$bad"; exit 1; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
