#!/usr/bin/env bash
# Runs each libFuzzer target of build-asan (built by scripts/sanitizers.sh
# asan) for a bounded time, starting from the seed corpus in fuzz/corpus.
# New inputs go to build-asan/fuzz/corpus, anything found to
# build-asan/fuzz/findings; the repository stays untouched.
#
#     scripts/fuzz.sh [seconds per target]    (default: 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
status=0
summary=()
for target in StateRestoreFuzzer ProcessingFuzzer AudioFileFuzzer; do
    fuzzer=build-asan/fuzz/$target
    if [ ! -x "$fuzzer" ]; then
        echo "$fuzzer is missing: run scripts/sanitizers.sh asan first" >&2
        exit 1
    fi
    work=build-asan/fuzz/corpus/$target
    findings=build-asan/fuzz/findings
    mkdir -p "$work" "$findings"
    options=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1
             -artifact_prefix="$findings/$target-")
    if [ -f "fuzz/$target.dict" ]; then options+=(-dict="fuzz/$target.dict"); fi

    echo "-- $target for $seconds s"
    log=build-asan/fuzz/$target.log
    if ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "$fuzzer" "${options[@]}" "$work" "fuzz/corpus/$target" > "$log" 2>&1; then
        result="no findings"
    else
        result="FINDING, see $log and $findings"
        status=1
        tail -n 60 "$log"
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    summary+=("$target: ${runs:-?} executions in $seconds s, $result")
done

printf '%s\n' "${summary[@]}"
exit $status
