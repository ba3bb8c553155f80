# The front door. `make run` builds and starts KorvoTest, `make test` builds and runs every
# suite, `make install PREFIX=...` installs the programs and the library, `make dist` packs the
# programs for handing on. Nothing here needs more than Debian's packages; scripts/install-deps
# fetches what is missing when run as root.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# auto: run the Win32 suites when the cross compiler and Wine are there; 1: they must run.
# KORVO_WIN32 is for the 32-bit build, KORVO_WIN64 for the 64-bit one (as KORVO_WIN32 unless set).
KORVO_WIN32 ?= auto
KORVO_WIN64 ?= $(KORVO_WIN32)
# The same for the ARM64 Linux build, cross-built and run under qemu-aarch64.
KORVO_ARM64 ?= auto
# Where `make install` puts everything; DESTDIR, when set, goes in front as usual.
PREFIX ?= /usr/local

# make fuzz: seconds per target, and how many run at once (all cores by default).
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run serve install dist test test-dev test-tsan test-win32 test-win64 test-arm64 bench \
        fuzz format format-check deps deps-native docs clean

all:
	cmake --preset dev
	cmake --build build/dev -j$(JOBS)

# $(call wanted,SETTING,FLAG): FLAG when the setting is 1, or auto and root can install it.
IS_ROOT := $(shell [ "$$(id -u)" = 0 ] && echo root)
wanted = $(if $(filter 1,$(1)),$(2),$(if $(filter auto,$(1)),$(if $(IS_ROOT),$(2),),))

deps:
	@scripts/install-deps --docs $(call wanted,$(KORVO_WIN32),--win32) \
	  $(call wanted,$(KORVO_WIN64),--win64) $(call wanted,$(KORVO_ARM64),--arm64)

# The programs need only the native tool chain, never the Win32 one.
deps-native:
	@scripts/install-deps

run: deps-native
	cmake --preset release >/dev/null
	cmake --build build/release -j$(JOBS) --target KorvoTest
	build/release/app/KorvoTest

serve: deps-native
	cmake --preset release >/dev/null
	cmake --build build/release -j$(JOBS) --target KorvoServe
	build/release/app/KorvoServe

# The release build of what is installed (no suites, no benchmarks), then cmake --install.
install: deps-native
	cmake --preset release >/dev/null
	cmake --build build/release -j$(JOBS) --target korvo_install_parts
	cmake --install build/release --prefix "$(PREFIX)"

# dist/korvo-VERSION-linux-x86_64.tar.gz from the release build, -linux-arm64.tar.gz from an ARM64
# build for ARM64 machines (not the emulated one of the suites), dist/korvo-VERSION-win32.zip and
# -win64.zip from the two Windows builds; the version is the CMake project's.
dist: deps-native
	@scripts/install-deps --win32 --win64 --arm64
	cmake --preset release >/dev/null
	cmake --build build/release -j$(JOBS) --target korvo_dist
	cmake --preset win32 >/dev/null
	cmake --build build/win32 -j$(JOBS) --target korvo_dist
	cmake --preset win64 >/dev/null
	cmake --build build/win64 -j$(JOBS) --target korvo_dist
	cmake --preset arm64 -B build/arm64-dist -DKORVO_ARM64_EMULATED=OFF >/dev/null
	cmake --build build/arm64-dist -j$(JOBS) --target korvo_dist
	rm -rf dist
	mkdir -p dist
	cp build/release/dist/* build/win32/dist/* build/win64/dist/* build/arm64-dist/dist/* dist/
	@ls -l dist

test: deps format-check test-dev test-tsan test-win32 test-win64 test-arm64
	@echo "korvo: every suite passed."

test-dev:
	cmake --preset dev
	cmake --build build/dev -j$(JOBS)
	ctest --test-dir build/dev --output-on-failure -j$(JOBS)

test-tsan:
	cmake --preset tsan
	cmake --build build/tsan -j$(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir build/tsan --output-on-failure -j$(JOBS)

test-win32:
	@scripts/test-win32 "$(KORVO_WIN32)" "$(JOBS)" win32

# After the 32-bit suites: the 64-bit ones end with the two builds talking to each other.
test-win64: test-win32
	@scripts/test-win32 "$(KORVO_WIN64)" "$(JOBS)" win64

test-arm64:
	@scripts/test-arm64 "$(KORVO_ARM64)" "$(JOBS)"

# Each program ends with its korvo figures beside their references. For figures to compare:
# make bench BENCH_ARGS=--benchmark_repetitions=5 BENCH_CPU=13 (pinned to one quiet core).
BENCH_ARGS ?=
BENCH_CPU ?=
bench:
	@scripts/install-deps --bench
	cmake --preset release
	cmake --build build/release -j$(JOBS)
	@for b in build/release/bench/*_bench; do [ -x "$$b" ] && $(if $(BENCH_CPU),taskset -c $(BENCH_CPU)) "$$b" $(BENCH_ARGS); done; true

# The libFuzzer targets (clang) for FUZZ_SECONDS each; the suites only replay their corpora.
fuzz:
	@scripts/install-deps --fuzz
	cmake --preset fuzz
	cmake --build build/fuzz -j$(JOBS) --target fuzzers
	@scripts/fuzz "$(FUZZ_SECONDS)" "$(FUZZ_JOBS)"

# The API reference from the headers' comments: build/dev/docs/html/index.html (Doxygen, which
# scripts/install-deps --docs installs).
docs:
	@scripts/install-deps --docs
	cmake --preset dev >/dev/null
	cmake --build build/dev --target docs

format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

format-check:
	@out=$$(git ls-files -z --cached --others --exclude-standard '*.cpp' '*.h' | \
	  xargs -0 -r clang-format --dry-run 2>&1 | grep -E '^[^ ]+:[0-9]+:[0-9]+: ' | cut -d: -f1 | sort -u); \
	if [ -n "$$out" ]; then echo "korvo: not clang-formatted (run make format):"; echo "$$out"; exit 1; fi

clean:
	rm -rf build dist
