#!/bin/sh
# Unpacks the .deb that `make package` built and checks what a user of the package relies on:
# both programs, the copyright file, a man page for each program that renders without warnings,
# and every option of `veltrane-cli --help` in its man page.
#   scripts/check-package.sh PACKAGE_DIR VELTRANE_CLI
set -eu
dir=$1
cli=$2
deb=$(ls -t "$dir"/veltrane_*.deb | head -n 1)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
fail=0
for f in usr/bin/veltrane usr/bin/veltrane-cli usr/share/doc/veltrane/copyright \
         usr/share/doc/veltrane/user-guide.html \
         usr/share/man/man1/veltrane.1.gz usr/share/man/man1/veltrane-cli.1.gz; do
    if [ ! -s "$tmp/$f" ]; then
        echo "check-package: $deb lacks /$f" >&2
        fail=1
    fi
done
for page in veltrane veltrane-cli; do
    gz="$tmp/usr/share/man/man1/$page.1.gz"
    [ -s "$gz" ] || continue
    warnings=$(MANWIDTH=80 man --warnings -l "$gz" 2>&1 >/dev/null || true)
    if [ -n "$warnings" ]; then
        echo "check-package: man $page warns: $warnings" >&2
        fail=1
    fi
done
rendered=$(MANWIDTH=200 man -l "$tmp/usr/share/man/man1/veltrane-cli.1.gz" 2>/dev/null | col -b)
for option in $("$cli" --help | grep -o -- '--[a-z-]*' | sort -u); do
    if ! printf '%s\n' "$rendered" | grep -q -- "$option"; then
        echo "check-package: man veltrane-cli does not list $option" >&2
        fail=1
    fi
done
printf '%s\n' "$rendered" | grep -q "EXIT STATUS" || { echo "check-package: no EXIT STATUS" >&2; fail=1; }
[ "$fail" = 0 ] && echo "check-package: $deb is complete"
exit "$fail"
