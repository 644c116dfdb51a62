#!/bin/sh
# Starts Veltrane on a virtual 1366x768 X server with a window manager, for looking at it as a
# user does: screenshots with `import -window root FILE.png`, input with xdotool.
#   scripts/screenshot-session.sh [DISPLAY_NUMBER] [APPDATA_FOLDER]
# The program's data goes to APPDATA_FOLDER (a scratch folder by default), not to yours.
set -eu
here=$(dirname "$0")
"$here/install-deps.sh" imagemagick openbox xdotool
n=${1:-57}
appdata=${2:-$(mktemp -d)}
Xvfb ":$n" -screen 0 1366x768x24 >/dev/null 2>&1 &
sleep 1
DISPLAY=":$n" openbox >/dev/null 2>&1 &
sleep 1
echo "DISPLAY=:$n appdata=$appdata"
DISPLAY=":$n" appdata="$appdata" exec "$here/../build/dev/veltrane"
