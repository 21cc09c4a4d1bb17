# Two commands on a fresh machine: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# CI builds treat warnings as errors.
WERROR := $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test sanitize demo bench fuzz package clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DVELMORIN_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The unit tests again under AddressSanitizer with UndefinedBehaviorSanitizer, and
# under ThreadSanitizer; the core and the in-memory backend only.
SANITIZERS ?= address,undefined thread
sanitize: deps
	@set -e; for sanitizer in $(SANITIZERS); do \
	  dir=$(BUILD)-$$(echo $$sanitizer | tr ',' '-'); \
	  echo "== unit tests with -fsanitize=$$sanitizer"; \
	  cmake -S . -B $$dir -G Ninja -DVELMORIN_GTK=OFF -DVELMORIN_WERROR=$(WERROR) \
	    -DCMAKE_BUILD_TYPE=None \
	    -DCMAKE_CXX_FLAGS="-O1 -g1 -fsanitize=$$sanitizer -fno-omit-frame-pointer -fno-sanitize-recover=all" \
	    >/dev/null; \
	  cmake --build $$dir -j $(JOBS) --target velmorin_unit_tests; \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	    ctest --test-dir $$dir --output-on-failure -j $(JOBS) -E '^js$$'; \
	done

demo: build
	@bash tools/demo.sh $(BUILD)

# The Debian package, into $(BUILD)/package/.
package: build
	@cd $(BUILD) && cpack -B package

# The benchmarks, each printed as a ratio to its peer from the same run (bench/README.md):
# core argument reading and title parsing, the badge overlay, notify_show to Notify,
# minisign next to `minisign -V`, the bridge round trip, start-up and memory next to a
# bare WebKitGTK window and Chromium, a load run and idle wake-ups. About 12 minutes;
# BENCH_QUICK=1 leaves out the long ones.
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target velmorin velmorin_bare_webview \
		velmorin_core_bench velmorin_badge_bench velmorin_notify_bench velmorin_minisign_bench
	@bash bench/run_all.sh $(BUILD)

# Each libFuzzer target for a bounded time (FUZZ_SECONDS each), with clang;
# FUZZ_ARGS=-runs=10000000 runs each for a number of executions instead.
FUZZ_SECONDS ?= 60
FUZZ_ARGS ?= -max_total_time=$(FUZZ_SECONDS)
fuzz: deps
	@command -v clang++ >/dev/null || sudo apt-get install -y -qq clang libclang-rt-14-dev || apt-get install -y -qq clang libclang-rt-14-dev
	@CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DVELMORIN_FUZZ=ON -DVELMORIN_GTK=OFF \
	  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS)
	@for target in $(BUILD)-fuzz/*_fuzz; do \
	  name=$$(basename $$target); mkdir -p $(BUILD)-fuzz/corpus/$$name; \
	  echo "== $$name"; \
	  $$target $(FUZZ_ARGS) -print_final_stats=1 $(BUILD)-fuzz/corpus/$$name || exit 1; \
	done

clean:
	rm -rf $(BUILD)
