#!/bin/sh
# Extra Debian packages for the end-to-end benchmarks in bench/e2e (not needed to build or
# test): nginx serves the generated site, wget2 and wget are the crawlers compared against.
set -eu
missing=""
for p in nginx-light wget2 wget python3; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
