#!/bin/sh
# Extra Debian packages for `make fuzz` (not needed to build or test): clang and its libFuzzer
# and sanitizer runtimes.
set -eu
exec "$(dirname "$0")/install-deps.sh" clang libclang-rt-dev
