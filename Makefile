BUILD_DIR ?= build
FUZZ_DIR ?= build-fuzz
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
DATA_DIR ?= ./data

.PHONY: deps configure build test lint format fuzz fuzz-long test-asan test-windows run clean

deps:
	bash scripts/install-deps.sh
	bash scripts/install-npm.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	$(MAKE) lint
	cd $(BUILD_DIR) && CORVANTIQUE_DISCOVERY=0 ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) fuzz
	$(MAKE) test-windows

# The formatters' check (clang-format over the C++, Prettier over the web UI),
# ESLint over the UI, and the Windows portability checks (scripts/mingw-check,
# which configures $(BUILD_DIR) for its compile commands when it is not yet);
# `make format` rewrites what the formatters would refuse. scripts/format
# says which files.
lint: deps
	BUILD_DIR=$(BUILD_DIR) BUILD_TYPE=$(BUILD_TYPE) bash scripts/lint

format: deps
	bash scripts/format

# The fuzz targets: a second, small clang build holding only them and what
# they link (libFuzzer, address and undefined-behaviour sanitizers), each run
# for FUZZ_SECONDS over seeds made by tests/fixtures/fuzz-seeds.sh. A failing
# input stays in $(FUZZ_DIR)/fuzz/artifacts. 30 s is a smoke run that finds
# the shallow faults (the corpora still grow several times over in minutes);
# fuzz-long gives each target 10 minutes, for a run before a release.
FUZZ_SECONDS ?= 30
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTIQUE_FUZZ=ON \
	  -DCORVANTIQUE_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	cd $(FUZZ_DIR) && ctest --output-on-failure -j $(JOBS) -L fuzz

fuzz-long:
	$(MAKE) fuzz FUZZ_SECONDS=600

# Unit tests under the address and undefined-behaviour sanitizers.
test-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTIQUE_SANITIZE=ON -DCORVANTIQUE_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && CORVANTIQUE_DISCOVERY=0 ctest --output-on-failure -j $(JOBS) --timeout 900 -LE slow

# The portable libraries built for 64-bit Windows with MinGW-w64 in a build of
# their own (cmake/windows-mingw.cmake, cmake/Windows.cmake), their tests run
# under wine64; `make test` runs it last (docs/developing.md gives its time).
WINDOWS_DIR ?= build-windows
# A test under wine mostly waits for wine to start it: four at once per core
# keep the cores busy (some 420 tests on two cores: 54 s, against 177 s one per
# core).
WINDOWS_TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 4 )))
test-windows: deps
	prefix=$$(JOBS=$(JOBS) bash scripts/windows-deps) && \
	cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/windows-mingw.cmake -DCORVANTIQUE_WINDOWS_DEPS=$$prefix
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	cd $(WINDOWS_DIR) && CORVANTIQUE_DISCOVERY=0 ctest --output-on-failure -j $(WINDOWS_TEST_JOBS) --timeout 600

# The desktop client when there is a display (it starts the server from its
# own folder when its page asks), else the server alone.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "starting the desktop client (corvantique-client), data in $(DATA_DIR)"; \
	  CORVANTIQUE_DATA_DIR=$(DATA_DIR) $(BUILD_DIR)/bin/corvantique-client; \
	else \
	  echo "no display: starting corvantique-server alone on 127.0.0.1:22050, data in $(DATA_DIR)"; \
	  CORVANTIQUE_DATA_DIR=$(DATA_DIR) $(BUILD_DIR)/bin/corvantique-server; \
	fi

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) build-asan $(WINDOWS_DIR)
