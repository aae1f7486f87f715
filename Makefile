# Everyday commands. `make run` and `make test` work from a fresh clone: they install what is missing first.
# Each goal builds only the targets it uses.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 12

.PHONY: configure build run test bench install unit-release asan-ubsan tsan fuzz browser-deps

configure:
	scripts/setup build
	cmake --preset release >/dev/null

# The server and the converter's command-line twin.
build: configure
	cmake --build build/release -j $(JOBS) --target tarnwick tarnwick-md

run: configure
	cmake --build build/release -j $(JOBS) --target tarnwick
	cd examples/notes && ../../build/release/tarnwick

# Release: unit, end-to-end and browser tests; then unit and end-to-end tests under ASan+UBSan, end-to-end
# tests under TSan, and a bounded run of every fuzz target.
test:
	scripts/setup test
	$(MAKE) --no-print-directory unit-release asan-ubsan tsan fuzz

unit-release: configure browser-deps
	cmake --build build/release -j $(JOBS) --target unit_tests e2e_tests
	ctest --test-dir build/release --output-on-failure -j $(JOBS)

browser-deps:
	cd tests/browser && { [ ! -f package.json ] || [ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund --loglevel=error; }

asan-ubsan:
	cmake --preset asan-ubsan >/dev/null
	cmake --build build/asan-ubsan -j $(JOBS) --target unit_tests e2e_tests
	ctest --test-dir build/asan-ubsan --output-on-failure -j $(JOBS) -L 'unit|e2e'

tsan:
	cmake --preset tsan >/dev/null
	cmake --build build/tsan -j $(JOBS) --target e2e_tests
	ctest --test-dir build/tsan --output-on-failure -j $(JOBS) -L e2e

fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build build/fuzz -j $(JOBS) --target fuzz_all
	scripts/fuzz build/fuzz $(FUZZ_SECONDS)

bench:
	scripts/setup bench
	$(MAKE) --no-print-directory configure
	cmake --build build/release -j $(JOBS) --target tarnwick tarnwick-md benchmarks
	bench/run

install: build
	install -D -m 755 build/release/tarnwick $(DESTDIR)$(PREFIX)/bin/tarnwick
