#!/usr/bin/env bash
# Plots Vantor's cost per sample against block size, one line per sample
# rate (True Peak, lookahead on, transport playing; best of 5 repetitions),
# into docs/performance.png.
# Usage: benchmarks/plot.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
csv=$(mktemp)
trap 'rm -f "$csv"' EXIT

"$build/benchmarks/vantor-benchmark" \
    --benchmark_filter='BM_Process/rate:[0-9]+/block:[0-9]+/softclip:0/lookahead_off:0/playing:1$' \
    --benchmark_repetitions=5 --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_Process/ && !/_(mean|median|stddev|cv)"/ {
        split($1, part, "[:/]"); key = part[3] " " part[5]; ns = $11 * 1e9;
        if (!(key in best) || ns < best[key]) best[key] = ns }
        END { for (key in best) printf "%s %.3f\n", key, best[key] }' | sort -n -k1,1 -k2,2 > "$csv"

gnuplot <<GNUPLOT
set terminal pngcairo size 900,540 font "DejaVu Sans,11"
set output "docs/performance.png"
set title "Vantor processBlock cost (stereo, True Peak, lookahead on, playing)"
set xlabel "block size (samples)"
set ylabel "CPU time per stereo sample (ns)"
set logscale x 2
set xtics (32, 64, 512, 4096)
set key bottom right
set grid
set yrange [0:*]
set xrange [24:6000]
plot for [rate in "44100 48000 96000 192000"] \
    "< awk '\$1 == " . rate . "' $csv" using 2:3 with linespoints lw 2 title rate . " Hz"
GNUPLOT
echo "wrote docs/performance.png"
