#!/usr/bin/env bash
# Builds the fuzz targets under fuzz/ with clang (libFuzzer, AddressSanitizer, UBSan) in the folder
# of clang's sanitizer run (scripts/sanitize.sh) and runs each from its seed corpus
# (fuzz/corpus/<target>/).
#
#   scripts/fuzz.sh                 every target for 20 s
#   scripts/fuzz.sh 600             every target for ten minutes: the long run
#   scripts/fuzz.sh 60 fuzz_ini_file   one target
#
# QUAYSIGHT_FUZZ_SEED=N makes the inputs the same every run (from a fresh corpus folder);
# QUAYSIGHT_FUZZ_RUNS=N stops a target after N inputs if that comes first; QUAYSIGHT_FUZZ_JOBS runs
# that many targets at once (.ci/run: one a core); QUAYSIGHT_JOBS caps the build jobs (default 2).
# New inputs go to <build>/corpus/<target>/, a finding to <build>/findings/ and stops the script
# with failure.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QUAYSIGHT_FUZZ_DIR:-$ROOT/build-sanitize-clang++}"
SECONDS_EACH="${1:-20}"
shift || true
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
    mapfile -t TARGETS < <(sed -n 's/^quaysight_add_fuzzer(\([a-z_]*\).*/\1/p' "$ROOT/fuzz/CMakeLists.txt")
fi

source "$ROOT/scripts/sanitizer-tree.sh"
sanitizer_tree "$BUILD" clang++
cmake --build "$BUILD" -j "${QUAYSIGHT_JOBS:-2}" --target "${TARGETS[@]}"

mkdir -p "$BUILD/findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
run_one() {
    local t="$1"
    mkdir -p "$BUILD/corpus/$t"
    local limit=(-max_total_time="$SECONDS_EACH")
    if [ -n "${QUAYSIGHT_FUZZ_RUNS:-}" ]; then
        limit+=(-runs="$QUAYSIGHT_FUZZ_RUNS")
    fi
    if [ -n "${QUAYSIGHT_FUZZ_SEED:-}" ]; then
        limit+=(-seed="$QUAYSIGHT_FUZZ_SEED")
    fi
    if [ -f "$ROOT/fuzz/$t.dict" ]; then
        limit+=(-dict="$ROOT/fuzz/$t.dict")
    fi
    echo "== $t"
    "$BUILD/fuzz/$t" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$BUILD/findings/$t-" \
        "$BUILD/corpus/$t" "$ROOT/fuzz/corpus/$t" > "$BUILD/$t.log" 2>&1 || {
        tail -n 60 "$BUILD/$t.log"
        echo "FINDING in $t (input saved under $BUILD/findings/)"
        return 1
    }
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$BUILD/$t.log" | tail -n 2
}
export -f run_one
export BUILD ROOT SECONDS_EACH QUAYSIGHT_FUZZ_RUNS QUAYSIGHT_FUZZ_SEED
printf '%s\n' "${TARGETS[@]}" | xargs -P "${QUAYSIGHT_FUZZ_JOBS:-1}" -I{} bash -c 'run_one {}'
