# Veltrim: `make run` builds and starts the program (only the program and its resources), `make test`
# builds everything and runs every test, `make bench` builds and runs the engine's benchmark. Each
# installs what it needs first (scripts/install-deps.sh).
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
LTO_BUILD ?= build-lto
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

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRIM_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The test programs whose tests start threads, under ThreadSanitizer (tests/CMakeLists.txt lists them):
# a data race or a lock-order inversion in our code fails the case it happens in.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRIM_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target vt_tsan_tests
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# The program and the test programs linked with link-time optimisation, in a build folder of their
# own: fails when two files give one class, enum, function or variable two different definitions or
# types (scripts/check-odr.sh). Runs no test.
check-odr: deps
	JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" bash scripts/check-odr.sh $(LTO_BUILD)

# Every test, in the release build and again under AddressSanitizer + UBSan, the threaded ones under
# ThreadSanitizer, and the one-definition check.
test: test-release check-odr test-asan test-tsan

# The engine against fio on one folder (default: a folder under the build tree); see bench/.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench_engine
	bash bench/engine-vs-fio.sh $(BENCH_FOLDER)

# Every C and C++ file of the repository, formatted with its .clang-format.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' '*.c')

format: deps
	clang-format -i $(FORMAT_FILES)

# Lists the files `make format` would change and fails when there is one.
format-check: deps
	@bad=$$(for f in $(FORMAT_FILES); do clang-format --dry-run --Werror "$$f" >/dev/null 2>&1 || echo "$$f"; done); \
	if [ -n "$$bad" ]; then echo "Not formatted (run make format):"; echo "$$bad"; exit 1; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(LTO_BUILD)
