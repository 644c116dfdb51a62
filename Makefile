# The two commands of the README: `make run` and `make test`.
.PHONY: all deps configure build run test test-asan test-tsan nogui package clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake --preset dev

build: configure
	cmake --build --preset dev

run: build
	./build/dev/veltrane

# The whole suite, then the engine's tests again under AddressSanitizer and UBSan.
test: build
	ctest --preset dev
	cmake --preset asan
	cmake --build --preset asan --target test_engine
	ctest --preset asan -R '^engine[.]'

# Sanitizer runs of everything below the windows, one command each.
test-asan: deps
	cmake --preset asan && cmake --build --preset asan && ctest --preset asan

test-tsan: deps
	cmake --preset tsan && cmake --build --preset tsan --target test_crawl test_engine && ctest --preset tsan

nogui: deps
	cmake --preset nogui && cmake --build --preset nogui

# A Debian package with both programs, the desktop entry and the icon, in build/package.
package: deps
	cmake --preset package
	cmake --build --preset package
	cd build/package-build && cpack -B ../package

clean:
	rm -rf build
