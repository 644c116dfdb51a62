# The two commands of the README: `make run` and `make test`.
.PHONY: all deps configure build run test test-asan nogui clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake --preset dev

build: configure
	cmake --build --preset dev

run: build
	./build/dev/veltrane

test: build
	ctest --preset dev

# Sanitizer runs of everything below the windows, one command each.
test-asan: deps
	cmake --preset asan && cmake --build --preset asan && ctest --preset asan

test-tsan: deps
	cmake --preset tsan && cmake --build --preset tsan && ctest --preset tsan

nogui: deps
	cmake --preset nogui && cmake --build --preset nogui

clean:
	rm -rf build
