#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
# Configure once; later builds re-run CMake by themselves when it changes.
[ -f build/build.ninja ] || cmake --preset release
cmake --build --preset release
ctest --preset release
