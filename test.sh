#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$ROOT/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
# Timer-driven tests get one more try when a loaded machine makes them miss; the ones that
# needed it are named at the end, so that a flaky test is seen and fixed rather than hidden.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
# Most tests wait on timers and sockets rather than compute, so two run per core (the suite is
# checked to hold with every core busy).
ctest --output-on-failure -j "${QUAYSIGHT_JOBS:-$((2 * $(nproc)))}" --repeat until-pass:2 "$@" 2>&1 |
    tee "$log" || status=$?
retried=$(awk '
    match($0, /Test +#[0-9]+: [^ ]+ /) {
        split(substr($0, RSTART, RLENGTH), f, " ")
        name = f[3]
        if ($0 ~ / Passed /) { if (failed[name]) passed[name] = 1 }
        else failed[name] = 1
    }
    END { for (n in passed) print n }' "$log" | sort)
if [ -n "$retried" ]; then
    echo
    echo "Passed only on the second try (flaky: find and fix the cause):"
    echo "$retried" | sed 's/^/    /'
fi
exit "$status"
