#!/bin/sh
# Extra Debian packages for the end-to-end benchmarks in bench/e2e (not needed to build or
# test): nginx serves the sites, wget2 and wget are the crawlers compared against, and
# Debian's Python and PostgreSQL documentation are the real sites crawled.
set -eu
exec "$(dirname "$0")/install-deps.sh" nginx-light wget2 wget python3 time python3.11-doc postgresql-doc-15
