# The two commands of the README: `make run` and `make test`.
.PHONY: all deps configure build run test test-asan test-tsan nogui package fuzz clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake --preset dev

build: configure
	cmake --build --preset dev

run: build
	./build/dev/veltrane

# The whole suite (the fuzz targets' seeds replayed once among it), then the engine's tests and
# the seed replays again under AddressSanitizer and UBSan.
test: build
	ctest --preset dev
	cmake --preset asan
	cmake --build --preset asan --target test_engine fuzz_replays
	ctest --preset asan -R '^(engine|fuzz)[.]'

# Sanitizer runs of everything below the windows, one command each.
test-asan: deps
	cmake --preset asan && cmake --build --preset asan && ctest --preset asan

test-tsan: deps
	cmake --preset tsan && cmake --build --preset tsan --target test_crawl test_engine && ctest --preset tsan

nogui: deps
	cmake --preset nogui && cmake --build --preset nogui

# A Debian package with both programs, the desktop entry and the icon, in build/package.
package: deps
	./scripts/install-deps.sh man-db bsdextrautils
	cmake --preset package
	cmake --build --preset package
	cd build/package-build && cpack -B ../package
	./scripts/check-package.sh build/package build/package-build/veltrane-cli

# Each fuzz target for FUZZ_SECONDS seconds (clang's libFuzzer); fails on any finding.
FUZZ_SECONDS ?= 60
fuzz: deps
	./scripts/install-fuzz-deps.sh
	cmake --preset fuzz && cmake --build --preset fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/run-fuzz.sh

clean:
	rm -rf build
