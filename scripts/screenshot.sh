#!/usr/bin/env bash
# Runs the Standalone plug-in on a virtual X display and saves its window as
# docs/screenshot.png.
#
#     scripts/screenshot.sh [build dir]      (default: build)
#
# Needs xvfb, xauth, x11-utils and imagemagick (scripts/setup.sh test installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/docs/screenshot.png"

# Second stage, inside the virtual display: start the app, wait for its
# window, let the graph run, take the picture.
if [ "${1:-}" = "--capture" ]; then
    app=$2
    # A private home keeps the app away from the user's own settings; its
    # settings leave the input unmuted, so no notice bar covers the window.
    home=$(mktemp -d)
    mkdir -p "$home/.config"
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
        '<PROPERTIES><VALUE name="shouldMuteInput" val="0"/></PROPERTIES>' > "$home/.config/Vantor.settings"
    HOME="$home" "$app" >/dev/null 2>&1 &
    pid=$!
    id=""
    for _ in $(seq 1 60); do
        id=$(xwininfo -root -tree | awk '/"Vantor"/ { print $1; exit }')
        [ -n "$id" ] && break
        sleep 0.5
    done
    status=0
    if [ -n "$id" ]; then
        sleep 3
        import -window "$id" "$out"
    else
        echo "the Vantor window did not appear" >&2
        status=1
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$home"
    exit $status
fi

build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target Vantor_Standalone
app=$(find "$build" -path '*Standalone/Vantor' -type f -perm -u+x | head -n 1)
if [ -z "$app" ]; then
    echo "no Standalone binary under $build" >&2
    exit 1
fi

mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1280x800x24" "$0" --capture "$app"
echo "wrote $out ($(identify -format '%w x %h' "$out"))"
