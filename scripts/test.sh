#!/usr/bin/env bash
# Sets up the machine with the tests' packages too, builds everything and runs
# the test suite. It reuses what scripts/build.sh built: both build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh test
cmake --workflow --preset release
