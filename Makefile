# The front door. `make run` builds and starts KorvoTest, `make test` builds and runs every
# suite, `make install PREFIX=...` installs the programs and the library, `make dist` packs the
# programs for handing on. Nothing here needs more than Debian's packages; scripts/install-deps
# fetches what is missing when run as root. The programs need only a C++ compiler and CMake.

# Each step is one CMake build or CTest run with JOBS jobs of its own, so the steps run one
# after the other, in the order given, also under `make -jN`: the tools are installed before
# any suite starts. `make -jN` sets JOBS to N.
.NOTPARALLEL:
# The jobs are CMake's and CTest's to share out; a make started by them is not ours.
unexport MAKEFLAGS
JOBS ?= $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(shell nproc 2>/dev/null || echo 2))
# auto: run the Win32 suites when the cross compiler and Wine are there; 1: they must run;
# 0: leave them out. KORVO_WIN32 is for the 32-bit build, KORVO_WIN64 for the 64-bit one (as
# KORVO_WIN32 unless set).
KORVO_WIN32 ?= auto
KORVO_WIN64 ?= $(KORVO_WIN32)
# The same for the ARM64 Linux build, cross-built and run under qemu-aarch64.
KORVO_ARM64 ?= auto
# The formatter the sources are formatted with; other versions format a few lines apart.
CLANG_FORMAT ?= clang-format-14
# The dev suite again as an unprivileged user when `make test` runs as root (root passes every
# permission check): auto runs it and skips with a note where it cannot; 1 requires it; 0
# leaves it out.
KORVO_USER ?= auto
# Where `make install` puts everything; DESTDIR, when set, goes in front as usual.
PREFIX ?= /usr/local

# make fuzz: seconds per target, and how many run at once (all cores by default).
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run serve install dist test test-start test-dev test-tsan test-win32 test-win64 \
        test-arm64 bench fuzz format format-check deps deps-native docs deb clean
.PHONY: test-user test-release test-win64-only

all:
	cmake --preset dev
	cmake --build build/dev -j$(JOBS)

# $(call wanted,SETTING,FLAG): FLAG when the setting is 1 (required), FLAG-auto when it is auto
# (installed as root, else named and its suites skipped), nothing when it is 0.
wanted = $(if $(filter 1,$(1)),$(2),$(if $(filter auto,$(1)),$(2)-auto,))

# What `make test` needs: the native suites' tools, Doxygen for the docs check, and the cross
# builds' (named but not required with auto when they cannot be installed).
deps:
	@scripts/install-deps --tests --docs-auto --deb-auto $(call wanted,$(KORVO_WIN32),--win32) \
	  $(call wanted,$(KORVO_WIN64),--win64) $(call wanted,$(KORVO_ARM64),--arm64)

# The programs need only the native tool chain: a C++ compiler and CMake.
deps-native:
	@scripts/install-deps

# The release build of one program, quietly: its lines go to build/release/build-TARGET.log,
# shown only when the build fails, so that the program's own output comes first. `make serve`
# and `make run` started together in two terminals take turns at the one build folder (a lock
# held only while building), each with a log of its own.
quiet_build = @mkdir -p build/release; \
	echo "korvo: building $(1) (release; the log is build/release/build-$(1).log)"; \
	$(if $(shell command -v flock),flock build/release/.build.lock) sh -c \
	  'cmake --preset release && cmake --build build/release -j$(JOBS) --target $(1)' \
	  >build/release/build-$(1).log 2>&1 || { cat build/release/build-$(1).log; exit 1; }

run: deps-native
	$(call quiet_build,KorvoTest)
	@build/release/app/KorvoTest

serve: deps-native
	$(call quiet_build,KorvoServe)
	@build/release/app/KorvoServe

# The release build of what is installed (no suites, no benchmarks), then cmake --install.
install: deps-native
	$(call quiet_build,korvo_install_parts)
	cmake --install build/release --prefix "$(PREFIX)"

# dist/korvo-VERSION-linux-x86_64.tar.gz from the release build, -linux-arm64.tar.gz from an ARM64
# build for ARM64 machines (not the emulated one of the suites), dist/korvo-VERSION-win32.zip and
# -win64.zip from the two Windows builds; the version is the CMake project's.
dist: deps-native
	@scripts/install-deps --win32 --win64 --arm64
	cmake --preset release >/dev/null
	cmake --build build/release -j$(JOBS) --target korvo_dist
	cmake --preset win32 -DKORVO_BUILD_TESTS=OFF >/dev/null
	cmake --build build/win32 -j$(JOBS) --target korvo_dist
	cmake --preset win64 -DKORVO_BUILD_TESTS=OFF >/dev/null
	cmake --build build/win64 -j$(JOBS) --target korvo_dist
	cmake --preset arm64 -B build/arm64-dist -DKORVO_ARM64_EMULATED=OFF -DKORVO_BUILD_TESTS=OFF >/dev/null
	cmake --build build/arm64-dist -j$(JOBS) --target korvo_dist
	rm -rf dist
	mkdir -p dist
	cp build/release/dist/* build/win32/dist/* build/win64/dist/* build/arm64-dist/dist/* dist/
	@ls -l dist

# In this order (see .NOTPARALLEL above); it ends with what ran and what was skipped. A step
# that fails is noted and the next one runs, so that the summary always comes; only missing
# tools stop it at once.
test_steps = format-check test-dev test-user test-release test-tsan test-win32 test-win64-only test-arm64
test: test-start deps
	@status=0; for step in $(test_steps); do \
	  before=$$(grep -c '^FAILED' build/test-summary.txt 2>/dev/null || true); \
	  $(MAKE) --no-print-directory JOBS=$(JOBS) KORVO_WIN32=$(KORVO_WIN32) \
	    KORVO_WIN64=$(KORVO_WIN64) KORVO_ARM64=$(KORVO_ARM64) KORVO_USER=$(KORVO_USER) \
	    CLANG_FORMAT=$(CLANG_FORMAT) $$step && continue; \
	  status=1; \
	  after=$$(grep -c '^FAILED' build/test-summary.txt 2>/dev/null || true); \
	  [ "$${after:-0}" != "$${before:-0}" ] || echo "FAILED: make $$step (its output is above)" >>build/test-summary.txt; \
	done; \
	scripts/test-summary && exit $$status

test-start:
	@mkdir -p build
	@rm -f build/test-summary.txt build/test-failures.txt

test-dev:
	cmake --preset dev
	cmake --build build/dev -j$(JOBS)
	@scripts/run-suite dev build/dev $(JOBS)

# The same build and suite as test-dev, as an unprivileged user (scripts/test-user).
test-user:
	@scripts/test-user "$(KORVO_USER)" "$(JOBS)" build/dev

# What the sanitizers' own bookkeeping hides from the suites above: the bound on a client's
# memory while its peer does not read, in an optimised build of the one suite that holds it.
test-release:
	cmake --preset release -B build/release-suite -DKORVO_BUILD_TESTS=ON
	cmake --build build/release-suite -j$(JOBS) --target pipe_process_test
	@scripts/run-suite "release (memory bound)" build/release-suite $(JOBS) \
	  -R '^pipe_process\.PipeProcess\.MemoryStaysFlatWhileThePeerDoesNotRead$$'

test-tsan:
	cmake --preset tsan
	cmake --build build/tsan -j$(JOBS)
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" scripts/run-suite tsan build/tsan $(JOBS)

test-win32:
	@scripts/test-win32 "$(KORVO_WIN32)" "$(JOBS)" win32

# After the 32-bit suites: the 64-bit ones end with the two builds talking to each other.
test-win64: test-win32 test-win64-only

# The 64-bit suites alone, for `make test`, which has run the 32-bit ones just before.
test-win64-only:
	@scripts/test-win32 "$(KORVO_WIN64)" "$(JOBS)" win64

test-arm64:
	@scripts/test-arm64 "$(KORVO_ARM64)" "$(JOBS)"

# Each program ends with its korvo figures beside their references. For figures to compare:
# make bench BENCH_ARGS=--benchmark_repetitions=5 BENCH_CPU=13 (pinned to one quiet core).
BENCH_ARGS ?=
BENCH_CPU ?=
bench:
	@scripts/install-deps --bench
	cmake --preset release -DKORVO_BENCH=ON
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

# build/deb/libkorvo0_VERSION_ARCH.deb, libkorvo-dev_... and korvo-tools_..., built with the
# Debian tools (dpkg-buildpackage, debhelper) from a copy of the sources, checked by lintian.
deb:
	@scripts/install-deps --deb
	@scripts/build-deb build/deb $(JOBS)

format:
	@scripts/format-check --fix "$(CLANG_FORMAT)"

format-check:
	@scripts/format-check --check "$(CLANG_FORMAT)"

clean:
	rm -rf build dist
