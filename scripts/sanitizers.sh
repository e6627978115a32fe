#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers, with clang:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer: the whole test
#               suite except the tests of the built plug-in binaries (those
#               need no sanitizer of their own: the binaries are the release
#               ones), plus the libFuzzer targets that scripts/fuzz.sh runs.
#   build-tsan  ThreadSanitizer: the thread and stress tests, and the renderer's
#               step workers.
#
#     scripts/sanitizers.sh [asan] [tsan]      (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh test

configs=("$@")
if [ ${#configs[@]} -eq 0 ]; then configs=(asan tsan); fi

# -O1 keeps the JUCE module compiles short and the sanitized code fast enough;
# line tables give the reports their source lines. Without contraction clang
# rounds like the release build: otherwise it folds a * b + c in constant
# expressions with a single rounding, and tests that compute an expected value
# at compile time would disagree with the engine's run-time arithmetic.
configure() {
    local dir=$1
    shift
    local flags="-O1 -g1 -ffp-contract=off -DNDEBUG"
    mkdir -p "$dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS_RELEASE="$flags" -DCMAKE_CXX_FLAGS_RELEASE="$flags" \
        -DVANTOR_HOSTED_TESTS=OFF "$@" > "$dir/configure.log" \
        || { cat "$dir/configure.log"; exit 1; }
}

for config in "${configs[@]}"; do
    case $config in
    asan)
        echo "-- AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
        configure build-asan -DVANTOR_SANITIZERS=address,undefined,fuzzer-no-link -DVANTOR_FUZZERS=ON
        cmake --build build-asan --target VantorTests VantorThreadTests StateRestoreFuzzer ProcessingFuzzer AudioFileFuzzer
        ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
            ctest --test-dir build-asan --output-on-failure 2>&1 | tee build-asan/ctest.log
        ;;
    tsan)
        echo "-- ThreadSanitizer (build-tsan)"
        configure build-tsan -DVANTOR_SANITIZERS=thread
        cmake --build build-tsan --target VantorThreadTests
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
            ctest --test-dir build-tsan -R '^(Threads|Stress|StepWorkers)\.' --output-on-failure 2>&1 | tee build-tsan/ctest.log
        ;;
    *)
        echo "unknown configuration: $config (asan or tsan)" >&2
        exit 1
        ;;
    esac
done
