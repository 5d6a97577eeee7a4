#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, from seed
# corpora made now, and fails on any finding:
#   fuzz/run_fuzzers.sh BUILD_DIR [SECONDS]
# BUILD_DIR is a build configured with PRAVOLY_FUZZ=ON and built with the
# target pravoly_fuzz_all; SECONDS (default 15) is each target's time. The
# targets run side by side. The corpora live in BUILD_DIR/fuzz/corpus and
# grow from run to run; a finding is written to BUILD_DIR/fuzz/findings,
# and its target's log is printed. docs/fuzzing.md tells how to run long.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 BUILD_DIR [SECONDS]" >&2
    exit 2
fi
build="$(cd "$1" && pwd)/fuzz"
seconds="${2:-15}"
here="$(cd "$(dirname "$0")" && pwd)"
corpus="$build/corpus"
findings="$build/findings"
logs="$build/logs"
mkdir -p "$findings" "$logs"

"$here/make_seeds.sh" "$corpus" "$build/pravoly_fuzz_seeds"

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# target, and the folder of its seeds
targets=(
    "asf_protect asf"
    "header_reader header"
    "ini_file ini"
    "path_rules paths"
)

pids=()
for entry in "${targets[@]}"; do
    read -r name seeds <<<"$entry"
    "$build/pravoly_fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/$name-" "$corpus/$seeds" \
        >"$logs/$name.log" 2>&1 &
    pids+=($!)
done

passed=0
failed=0
for i in "${!targets[@]}"; do
    read -r name _ <<<"${targets[$i]}"
    if wait "${pids[$i]}"; then
        passed=$((passed + 1))
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log")"
        echo "fuzz target $name: ${runs:-?} inputs in ${seconds}s, no finding"
    else
        failed=$((failed + 1))
        echo "fuzz target $name: FINDING (log: $logs/$name.log)" >&2
        tail -n 60 "$logs/$name.log" >&2
    fi
done
echo "fuzzers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
