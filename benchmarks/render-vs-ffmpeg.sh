#!/usr/bin/env bash
# vantor-render against ffmpeg on one 3-minute master (the demo clip fifteen
# times: stereo, 48 kHz, 24 bit), timed side by side in one run, each run of
# one right after the same run of the other:
#   - a plain render with its full report (both sides measured) against
#     ffmpeg measuring the file alone (ebur128 with true peak);
#   - the loudest delivery within -1 dBTP against ffmpeg's two-pass loudnorm
#     at -14 LUFS within -1 dBTP (measure, then apply, as ffmpeg-normalize
#     does).
# Prints the median wall time of each and the ratio (ffmpeg's time over
# vantor-render's: above 1, vantor-render is faster).
#
#     benchmarks/render-vs-ffmpeg.sh [runs]      (default: 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

./scripts/setup.sh compare
cmake --preset release > /dev/null
cmake --build build --target vantor-render > /dev/null

work=build/render-vs-ffmpeg
mkdir -p "$work"
build/vantor-render --make-demo "$work/demo.wav"
ffmpeg -v error -y -stream_loop 14 -i "$work/demo.wav" -c copy "$work/master.wav"

render_plain() { build/vantor-render "$work/master.wav" -o "$work/plain.wav"; }
ffmpeg_measure() { ffmpeg -nostats -hide_banner -i "$work/master.wav" -af ebur128=peak=true -f null -; }
render_loudest() { build/vantor-render "$work/master.wav" -o "$work/loudest.wav" --max-true-peak -1; }
ffmpeg_loudnorm() {
    local target="I=-14:TP=-1:LRA=11" measured field value
    measured=$(ffmpeg -nostats -hide_banner -i "$work/master.wav" -af "loudnorm=$target:print_format=json" -f null - 2>&1)
    for field in input_i input_tp input_lra input_thresh target_offset; do
        value=$(sed -n "s/.*\"$field\" : \"\\([^\"]*\\)\".*/\\1/p" <<< "$measured")
        case $field in
            input_i) target+=":measured_I=$value" ;;
            input_tp) target+=":measured_TP=$value" ;;
            input_lra) target+=":measured_LRA=$value" ;;
            input_thresh) target+=":measured_thresh=$value" ;;
            target_offset) target+=":offset=$value" ;;
        esac
    done
    ffmpeg -nostats -hide_banner -y -i "$work/master.wav" -af "loudnorm=$target:linear=true" -ar 48000 \
        -c:a pcm_s24le "$work/loudnorm.wav"
}

# Seconds one run of a command takes.
seconds() {
    local start=$EPOCHREALTIME
    "$@" > /dev/null 2>&1
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

declare -A times
for ((i = 0; i < runs; ++i)); do
    for task in render_plain ffmpeg_measure render_loudest ffmpeg_loudnorm; do
        times[$task]+="$(seconds "$task") "
    done
done
med() { tr ' ' '\n' <<< "${times[$1]}" | grep . | median; }

row() {
    local ours theirs
    ours=$(med "$2")
    theirs=$(med "$3")
    awk -v what="$1" -v o="$ours" -v t="$theirs" \
        'BEGIN { printf "| %s | %.2f s | %.2f s | %.2fx |\n", what, o, t, t / o }'
}
echo
echo "Medians of $runs paired runs, 3-minute stereo 48 kHz 24-bit master, $(nproc) cores:"
echo
echo "| Task | vantor-render | ffmpeg | Ratio |"
echo "|---|---|---|---|"
row "Plain render and full report / ebur128=peak=true" render_plain ffmpeg_measure
row "Loudest within -1 dBTP / two-pass loudnorm -14 LUFS" render_loudest ffmpeg_loudnorm
