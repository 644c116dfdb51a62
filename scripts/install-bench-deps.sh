#!/bin/sh
# Extra Debian packages for the end-to-end benchmarks in bench/e2e (not needed to build or
# test): nginx serves the sites, wget2 and wget are the crawlers compared against, and
# Debian's Python and PostgreSQL documentation are the real sites crawled.
set -eu
missing=""
for p in nginx-light wget2 wget python3 time python3.11-doc postgresql-doc-15; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
