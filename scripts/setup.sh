#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: when all are
# present it only checks and returns.
#   scripts/setup.sh          build, tests, tools
#   scripts/setup.sh compare  also the peer limiters and gnuplot for the
#                             performance comparison and plot
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    juce-modules-source juce-tools
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
    libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev libflac-dev libvorbis-dev
    libgtest-dev libbenchmark-dev
    lv2-dev lilv-utils liblilv-dev sordi libebur128-dev libsndfile1-dev
    parallel
    ardour
    xvfb xauth x11-utils imagemagick fonts-dejavu-core fonts-urw-base35
    clang libclang-rt-14-dev
)
if [ "${1:-}" = "compare" ]; then
    packages+=(x42-plugins lsp-plugins-lv2 gnuplot-nox)
fi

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
