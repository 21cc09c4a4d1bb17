# Two commands on a fresh machine: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# CI builds treat warnings as errors.
WERROR := $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo bench fuzz package clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DVELMORIN_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@bash tools/demo.sh $(BUILD)

# The Debian package, into $(BUILD)/package/.
package: build
	@cd $(BUILD) && cpack -B package

# The benchmarks: notify_show to the notification server (on a private session
# bus with the recording server), signature verification next to minisign, and the
# badge overlay's drawing.
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target velmorin_notify_bench velmorin_minisign_bench \
		velmorin_badge_bench
	@bash bench/run_notify_bench.sh $(BUILD)/bench/velmorin_notify_bench
	@bash bench/run_minisign_bench.sh $(BUILD)/bench/velmorin_minisign_bench
	@$(BUILD)/bench/velmorin_badge_bench

# Each libFuzzer target for a bounded time (FUZZ_SECONDS each), with clang.
FUZZ_SECONDS ?= 60
fuzz: deps
	@command -v clang++ >/dev/null || sudo apt-get install -y -qq clang libclang-rt-14-dev || apt-get install -y -qq clang libclang-rt-14-dev
	@CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DVELMORIN_FUZZ=ON -DVELMORIN_GTK=OFF \
	  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS)
	@for target in $(BUILD)-fuzz/*_fuzz; do \
	  name=$$(basename $$target); mkdir -p $(BUILD)-fuzz/corpus/$$name; \
	  echo "== $$name"; \
	  $$target -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(BUILD)-fuzz/corpus/$$name || exit 1; \
	done

clean:
	rm -rf $(BUILD)
