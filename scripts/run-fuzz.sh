#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for FUZZ_SECONDS seconds on its seed corpus, then prints executions, coverage and
# findings per target. Exits non-zero when any target found something.
# Usage: scripts/run-fuzz.sh [SECONDS]   (make fuzz FUZZ_SECONDS=N [FUZZ_JOBS=K])
#        scripts/run-fuzz.sh --build-only
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=false
if [ "${1:-}" = "--build-only" ]; then
    build_only=true
    shift
fi
seconds=${1:-${FUZZ_SECONDS:-60}}
build=build/fuzz
cmake --preset fuzz -DPREUPDATE_WARNINGS_AS_ERRORS="${PREUPDATE_WERROR:-OFF}" >/dev/null
# The targets and their seed writer only: the rest of the tree is built and tested elsewhere.
mapfile -t fuzz_targets <"$build/fuzz-targets.txt"
if ! cmake --build "$build" -j "$(nproc)" --target fuzz_seeds "${fuzz_targets[@]/#/fuzz_}" >"$build/build.log" 2>&1; then
    grep -E -A5 'error|FAILED' "$build/build.log" | head -60 >&2
    echo "run-fuzz: the fuzz build failed; whole log: $build/build.log" >&2
    exit 1
fi
if $build_only; then
    exit 0
fi

corpus=$build/corpus
rm -rf "$corpus/seeds"
"$build/tests/fuzz/fuzz_seeds" "$corpus/seeds"

# One target's run; its exit code goes beside its log.
run_target() {
    local target=$1 log=$build/findings/$1.log
    # Findings are this run's; the working corpus grows from run to run.
    rm -rf "$build/findings/$target"
    mkdir -p "$corpus/$target" "$corpus/seeds/$target" "$build/findings/$target"
    set +e
    # ASAN_OPTIONS: leaks count as findings; malloc_limit keeps a bad length from using the machine.
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=2560 -malloc_limit_mb=2048 -artifact_prefix="$build/findings/$target/" \
        "$corpus/$target" "$corpus/seeds/$target" >"$log" 2>&1
    echo $? >"$log.code"
    set -e
}

# FUZZ_JOBS targets run at once (default 1: one after the other).
jobs=${FUZZ_JOBS:-1}
mapfile -t targets < <(grep -v '^$' "$build/fuzz-targets.txt")
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    run_target "$target" &
done
wait

status=0
printf '%-22s %12s %10s %8s %9s\n' target executions exec/s coverage findings
for target in "${targets[@]}"; do
    log=$build/findings/$target.log
    code=$(cat "$log.code")
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo 0)
    findings=$(find "$build/findings/$target" -type f | wc -l)
    printf '%-22s %12s %10s %8s %9s\n' "$target" "${execs:-0}" "${rate:-0}" "${cov:-0}" "$findings"
    if [ "$code" -ne 0 ] || [ "$findings" -ne 0 ]; then
        status=1
        echo "  $target: libFuzzer exited $code; log: $log; inputs: $build/findings/$target/" >&2
        grep -m5 -E 'ERROR|FINDING|runtime error|SUMMARY' "$log" | sed 's/^/  /' >&2 || true
    fi
done
exit $status
