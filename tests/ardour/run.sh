#!/usr/bin/env bash
# Ardour 7 (Debian's ardour7-lua and ardour7-export, "None (Dummy)" back end:
# no JACK, no display) on a built plug-in, as a user would use it:
#
#   tests/ardour/run.sh LV2|VST3 PLUGIN_BUNDLE VANTOR_RENDER VANTOR_WAV_TOOL
#
# A 48 kHz session with a stereo track holding the demo clip; Vantor listed,
# instantiated and inserted with non-default settings and one parameter
# automated; its latency (48 samples, 0 with the lookahead off and 48 again);
# an export, a reload and save, and a second export. The first export must
# equal vantor-render's output at the same settings once Ardour's pre-roll has
# passed (so it is aligned with the input and the automation reached the
# audio), and so must the second (the state survived the reload); and
# after the reload Ardour's VST3 controls must show the settings.
#
# Each step is its own Ardour process. Exports go through ardour7-export:
# ardour7-lua's export corrupts Ardour 7.3's heap and crashes in a third of
# runs. A step that crashes all the same runs once more from a copy of the
# session as it was before; a second crash fails the test.
#
# KEEP_WORK=1 keeps the session, the exports and Ardour's last log in the
# temporary folder it names.
set -uo pipefail

if [ $# -ne 4 ]; then
    echo "usage: $0 LV2|VST3 PLUGIN_BUNDLE VANTOR_RENDER VANTOR_WAV_TOOL" >&2
    exit 2
fi
format=$1 plugin=$2 render=$3 wavtool=$4
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "Ardour test ($format): $*" >&2
    exit 1
}

command -v ardour7-lua >/dev/null || fail "ardour7-lua not found (Debian package ardour; scripts/setup.sh test installs it)"
[ -e "$plugin" ] || fail "no plug-in at $plugin"

work=$(mktemp -d)
if [ -n "${KEEP_WORK:-}" ]; then
    echo "work folder: $work"
else
    trap 'rm -rf "$work"' EXIT
fi
session=$work/vantor # Ardour names the interchange folder after the session folder

# A private home: Ardour's settings and plug-in caches stay in the test's
# folder, and only the plug-in under test is visible.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME"
case $format in
    LV2)
        export LV2_PATH=$work/lv2
        mkdir -p "$LV2_PATH"
        cp -r "$plugin" "$LV2_PATH/"
        ;;
    VST3)
        # Ardour lists a VST3 only from its scanner's cache, which stamps the
        # module's time cut to whole seconds and takes a module newer than
        # that (a fresh copy is, by a fraction of a second) or from the same
        # second as the cache as changed and unlisted: the copy gets a
        # whole-second time in the past first.
        mkdir -p "$HOME/.vst3"
        cp -r "$plugin" "$HOME/.vst3/"
        bundle=$HOME/.vst3/$(basename "$plugin")
        find "$bundle" -exec touch -h -d "@$(($(date +%s) - 2))" {} +
        LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "$bundle" \
            || fail "Ardour's VST3 scanner refused $bundle"
        ;;
    *) fail "format must be LV2 or VST3" ;;
esac

# Runs one Ardour process (a command line whose status 124 and above means
# a time-out or a crash) and shows what session.lua measured; retries a
# crash twice from the session as it was before. A step takes a few seconds;
# a stuck one (ardour7-export hangs now and then) counts as a crash. Ardour
# 7.3's export crashes in about one run in four, with any build of the
# plug-in, so a single retry still failed one test run in sixteen.
ardour() {
    local name=$1 attempt status
    shift
    rm -rf "$work/before"
    [ -d "$session" ] && cp -a "$session" "$work/before"
    for attempt in 1 2 3; do
        timeout -k 5 30 "$@" >"$work/log" 2>&1
        status=$?
        grep -E '^(measured|error):' "$work/log" | sed 's/^/    /'
        if [ $status -eq 0 ]; then
            sed -n 's/^render: //p' "$work/log" >>"$work/render-settings"
            return 0
        fi
        if [ $status -lt 124 ]; then
            tail -n 20 "$work/log" >&2
            fail "step '$name' failed (status $status)"
        fi
        echo "    Ardour ended with status $status in step '$name' (attempt $attempt)"
        rm -rf "$session"
        [ -d "$work/before" ] && cp -a "$work/before" "$session"
    done
    tail -n 20 "$work/log" >&2
    fail "Ardour crashed three times in step '$name'"
}

step() {
    ardour "$1" ardour7-lua "$here/session.lua" "$1" "$session" vantor "${@:2}"
    grep -q '^step done' "$work/log" || fail "step '$1' did not finish"
}

export_to() {
    ardour "export" ardour7-export --bitdepth float --output "$1" "$session" vantor
    [ -s "$1" ] || fail "ardour7-export wrote no $1"
}

started=$SECONDS
"$render" --make-demo "$work/clip.wav" >/dev/null || fail "vantor-render cannot write the demo clip"
samples=$("$wavtool" split "$work/clip.wav" "$work/left.wav" "$work/right.wav") || fail "cannot split the demo clip"

echo "create: a 48 kHz session with a stereo track and the demo clip ($samples samples)"
step create "$samples"
cp "$work/left.wav" "$session/interchange/vantor/audiofiles/clip%L.wav"
cp "$work/right.wav" "$session/interchange/vantor/audiofiles/clip%R.wav"

echo "insert: Vantor ($format) with non-default settings and automation"
step insert "$format"

echo "export"
first=$work/first.wav
export_to "$first"

echo "reload, save"
step reload "$format"

echo "export"
second=$work/second.wav
export_to "$second"

settings=()
while IFS= read -r setting; do settings+=(--set "$setting"); done <"$work/render-settings"
"$render" "$work/clip.wav" -o "$work/expected.wav" --bit-depth 32 "${settings[@]}" >/dev/null \
    || fail "vantor-render failed with ${settings[*]}"

# Ardour runs the plug-in over its export pre-roll (silence) before the first
# sample, in which the low-level stage starts lifting, by an amount that
# depends on what the engine ran before; it settles within its one-second
# attack, after which the exports equal the render bit for bit.
preroll=48000
echo "compare: vantor-render ${settings[*]}"
"$wavtool" compare "$work/expected.wav" "$first" $preroll -120 || fail "the first export differs from vantor-render's output"
echo "compare: the export after the reload with the first"
"$wavtool" compare "$first" "$second" $preroll -140 || fail "the export after the reload differs from the first"
echo "Ardour test ($format) passed in $((SECONDS - started)) s"
