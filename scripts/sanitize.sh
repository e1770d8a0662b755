#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer in their own build folder
# and runs them; any finding fails the run.
#
#   scripts/sanitize.sh          the code that takes outside bytes or hands objects between
#                                threads: the protocol core, CAN ports and interface hub, the
#                                bridge, the file formats, the bus tools, the node sessions, the
#                                plots, the server client and the firmware loader (.ci/run)
#   scripts/sanitize.sh all      the whole suite
#
# CXX=clang++ uses clang's sanitizers instead of g++'s (another build folder, which the fuzz
# targets share: .ci/run). QUAYSIGHT_JOBS caps build jobs (default 2); tests run two a job.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
COMPILER="${CXX:-g++}"
BUILD="${QUAYSIGHT_SANITIZE_DIR:-$ROOT/build-sanitize-$(basename "$COMPILER")}"
JOBS="${QUAYSIGHT_JOBS:-2}"
SCOPE="${1:-outside-bytes}"

source "$ROOT/scripts/sanitizer-tree.sh"
sanitizer_tree "$BUILD" "$COMPILER"

# The tests of the chosen scope, by label, and the file-format tests of the register database.
if [ "$SCOPE" = all ]; then
    SELECT=(-R .)
else
    SELECT=(-L '^(Communication|CAN|Hub|Bridge|BusTools|Nodes|Plots|Server|FirmwareLoader)$')
fi
DATABASE_FORMATS='^tst_(reglisttext|reglistjson|reglistroundtrip|treebuilder|registerrecords|inimanager|cheaderexport)$'
tests=$(cd "$BUILD" && { ctest -N "${SELECT[@]}"; [ "$SCOPE" = all ] || ctest -N -R "$DATABASE_FORMATS"; } |
    sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1/p' | sort -u)
# The executables the chosen tests run (one executable may serve several entries, as under
# another time zone), and the targets whose output a Python check reads (its QUAYSIGHT_TARGETS:
# the program beside its licence texts, say); and the CAN doubles every port loads.
regex="^($(echo "$tests" | paste -sd '|'))\$"
targets=$(cd "$BUILD" && find . -name CTestTestfile.cmake -exec cat {} + | python3 -c '
import os, re, sys
chosen = set(sys.argv[1:])
text = sys.stdin.read()
for name, program in re.findall(r"add_test\(\[=\[(.*?)\]=\] \"([^\"]+)\"", text):
    if name in chosen and os.path.basename(program).startswith("tst_"):
        print(os.path.basename(program))
for name, needed in re.findall(
        r"set_tests_properties\(\[=\[(.*?)\]=\] PROPERTIES .*?QUAYSIGHT_TARGETS \"([^\"]*)\"", text):
    if name in chosen:
        print("\n".join(t for t in needed.split(";") if t))' $tests | sort -u)
targets="$targets Ferrylink nican_double pcanbasic_double cando_double nixnet_double"
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$JOBS" --target $targets

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD"
# Most tests wait on timers and sockets rather than compute: two run per job, as in test.sh.
ctest --output-on-failure -j "$((2 * JOBS))" -R "$regex" --timeout 900
