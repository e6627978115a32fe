#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: when all are
# present it only checks and returns.
#   scripts/setup.sh          what scripts/build.sh builds and runs: the
#                             plug-ins and vantor-render
#   scripts/setup.sh test     also the tests, benchmarks and developer tools
#                             (scripts/test.sh, sanitizers.sh, screenshot.sh)
#   scripts/setup.sh compare  also the tests' packages, the peer limiters,
#                             gnuplot and ffmpeg (the tests have it too) for
#                             the performance comparisons and plot
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    juce-modules-source juce-tools
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
    libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev libflac-dev libvorbis-dev
    libebur128-dev
    # MP3, AAC, Opus and Vorbis outputs and inputs.
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
    # The demo's report pictures have text in them.
    fonts-dejavu-core
)
test_packages=(
    libgtest-dev libbenchmark-dev
    lv2-dev lilv-utils liblilv-dev sordi libsndfile1-dev
    parallel
    # The lossy outputs' tests decode them with the ffmpeg command too.
    ffmpeg
    ardour
    xvfb xauth x11-utils imagemagick fonts-urw-base35
    clang libclang-rt-14-dev
)
case "${1:-}" in
    "") ;;
    test) packages+=("${test_packages[@]}") ;;
    compare) packages+=("${test_packages[@]}" x42-plugins lsp-plugins-lv2 gnuplot-nox ffmpeg) ;;
    *) echo "unknown set: $1 (test or compare)" >&2; exit 1 ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
