#!/bin/bash
# Every file reader fed a source that never ends, and cancelled part-way, through the program's
# own paths: one benchmark a process under Xvfb, one line each.
#   bench/App/run_endless_readers.sh [build folder] [filter]
# Builds the two benchmarks first (3 jobs). QUAYSIGHT_BENCH_FEED_CAP_MIB (default 2048) caps what
# a source is fed before the run gives up on a reader that does not stop.
set -u
build=${1:-build}
filter=${2:-Endless|CancelPartWay}
cmake --build "$build" -j3 --target bench_reader_stall bench_reader_stall_tools >/dev/null || exit 1
made=
if [ -z "${QUAYSIGHT_BENCH_FILES:-}" ]; then
    made=$(mktemp -d)
    export QUAYSIGHT_BENCH_FILES=$made
fi
for exe in bench_reader_stall bench_reader_stall_tools; do
    bin="$build/bench/App/$exe"
    for name in $("$bin" --benchmark_list_tests | grep -E "$filter"); do
        timeout 900 xvfb-run -a -s "-screen 0 1920x1080x24" "$bin" --benchmark_filter="^${name}\$" \
            --benchmark_format=console 2>/dev/null | grep -E "^BM_"
    done
done
[ -n "$made" ] && rm -rf "$made"
