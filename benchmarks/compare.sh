#!/usr/bin/env bash
# The side-by-side comparison: Vantor's built LV2 against x42-dpl (true peak)
# and the LSP limiter (4x oversampling), hosted alike, plus the cost of the
# 4x up-sampler alone; then the cost-per-sample plot. One command:
#   benchmarks/compare.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build

./scripts/setup.sh compare
cmake --workflow --preset compare
"$build/benchmarks/vantor-compare_artefacts/Release/vantor-compare" \
    "$build/Vantor_artefacts/Release/LV2/Vantor.lv2"
./benchmarks/plot.sh "$build"
