#!/bin/sh
# Installs the Debian packages that building, running and testing Veltrane need, and any
# packages named as arguments (the bench and fuzz scripts add theirs that way).
# Only missing packages are installed; runs as root, or through sudo otherwise.
set -eu

PACKAGES="
build-essential
cmake
ninja-build
pkg-config
qt6-base-dev
qt6-qpa-plugins
libgl-dev
libcurl4-openssl-dev
ca-certificates
libxml2-dev
libminizip-dev
zlib1g-dev
libcpp-httplib-dev
qt6-webengine-dev
fonts-dejavu-core
xvfb
xauth
"

missing=""
for p in $PACKAGES "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "install-deps: missing packages:$missing" >&2
    echo "install-deps: run this script as root or install sudo" >&2
    exit 1
fi

echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
