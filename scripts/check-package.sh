#!/bin/sh
# Unpacks the .debs that `make package` built and checks what a user of the packages relies on:
# both programs, the copyright file, a man page for each program that renders without warnings,
# and every option of `veltrane-cli --help` in its man page. Where the JavaScript renderer was
# built (beside VELTRANE_CLI), also its own package: the renderer, its man page and copyright
# file, a dependency on Qt WebEngine, and veltrane recommending it rather than depending on it.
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
[ -e "$tmp/usr/bin/veltrane-render" ] && { echo "check-package: $deb holds the renderer, which has a package of its own" >&2; fail=1; }

render_deb=""
if [ -x "$(dirname "$cli")/veltrane-render" ]; then
    render_deb=$(ls -t "$dir"/veltrane-render_*.deb 2>/dev/null | head -n 1)
    if [ -z "$render_deb" ]; then
        echo "check-package: the renderer was built but $dir has no veltrane-render package" >&2
        fail=1
    else
        rtmp="$tmp/render"
        mkdir "$rtmp"
        dpkg-deb -x "$render_deb" "$rtmp"
        for f in usr/bin/veltrane-render usr/share/doc/veltrane-render/copyright \
                 usr/share/man/man1/veltrane-render.1.gz; do
            if [ ! -s "$rtmp/$f" ]; then
                echo "check-package: $render_deb lacks /$f" >&2
                fail=1
            fi
        done
        gz="$rtmp/usr/share/man/man1/veltrane-render.1.gz"
        if [ -s "$gz" ]; then
            warnings=$(MANWIDTH=80 man --warnings -l "$gz" 2>&1 >/dev/null || true)
            if [ -n "$warnings" ]; then
                echo "check-package: man veltrane-render warns: $warnings" >&2
                fail=1
            fi
        fi
        depends=$(dpkg-deb -f "$render_deb" Depends)
        for needed in veltrane libqt6webenginecore6; do
            if ! printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$needed\( \|$\)"; then
                echo "check-package: $render_deb does not depend on $needed (Depends: $depends)" >&2
                fail=1
            fi
        done
        if ! dpkg-deb -f "$deb" Recommends | tr ',' '\n' | grep -q "^ *veltrane-render\( \|$\)"; then
            echo "check-package: $deb does not recommend veltrane-render" >&2
            fail=1
        fi
        if dpkg-deb -f "$deb" Depends | grep -q "webengine\|veltrane-render"; then
            echo "check-package: $deb depends on the renderer or Qt WebEngine; it should only recommend it" >&2
            fail=1
        fi
    fi
fi
[ "$fail" = 0 ] && echo "check-package: $deb${render_deb:+ and $render_deb} complete"
exit "$fail"
