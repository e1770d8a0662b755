#!/usr/bin/env bash
# Ferrylink for Windows, built with Debian's mingw-w64 cross compilers:
#  1. the 32-bit program (i686): compiled and linked, checked to be a PE32 GUI program that
#     imports no Qt library;
#  2. the same sources for 64-bit Windows with the NI-CAN double as nican.dll and a pipe check
#     program, run under wine64 in a WINEPREFIX of its own.
# Usage: scripts/ferrylink-windows.sh BUILD_FOLDER [--build-only]
# Exit code 0 passed, 77 skipped (a tool is missing), anything else failed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:?usage: $0 BUILD_FOLDER [--build-only]}"
RUN=1
[ "${2:-}" = "--build-only" ] && RUN=0
JOBS="${QUAYSIGHT_JOBS:-2}"
WINE64="${WINE64:-/usr/lib/wine/wine64}"

skip() { echo "SKIPPED: $* (scripts/packages.txt lists it; ./test.sh installs it)"; exit 77; }
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump \
            cmake ninja; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool not found"
done
if [ "$RUN" = 1 ] && [ ! -x "$WINE64" ]; then skip "wine64 not found at $WINE64"; fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

configure() { # arch folder extra...
    local arch="$1" dir="$2"
    shift 2
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$ROOT/cmake/FerrylinkWindows" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" "${launcher[@]}" "$@" >/dev/null
    fi
}

# 1. The 32-bit program.
configure i686 "$OUT/i686"
cmake --build "$OUT/i686" -j "$JOBS" --target Ferrylink
exe32="$OUT/i686/Ferrylink.exe"
header=$(x86_64-w64-mingw32-objdump -p "$exe32")
grep -q "file format pei-i386" <<<"$header" || { echo "FAIL: $exe32 is not a PE32 program"; exit 1; }
grep -Eq "^Subsystem[[:space:]]+0+2[[:space:]]" <<<"$header" ||
    { echo "FAIL: $exe32 is not a Windows GUI (no console) program"; exit 1; }
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$header" | sort -u)
echo "Ferrylink.exe (PE32, GUI subsystem) imports: $(tr '\n' ' ' <<<"$imports")"
if grep -qi 'qt' <<<"$imports"; then echo "FAIL: the 32-bit Ferrylink imports Qt"; exit 1; fi
if grep -qiv -E '^(kernel32|advapi32|msvcrt|user32|ws2_32|api-ms-win-.*)\.dll$' <<<"$imports"; then
    echo "FAIL: the 32-bit Ferrylink imports more than system libraries"; exit 1
fi

# 2. The 64-bit program, the double and the check.
configure x86_64 "$OUT/x86_64" -DFERRYLINK_WINDOWS_CHECK=ON
cmake --build "$OUT/x86_64" -j "$JOBS"
[ "$RUN" = 1 ] || exit 0

work=$(mktemp -d "${TMPDIR:-/tmp}/ferrylink-wine.XXXXXX")
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# The server of the wine64 in use (wine itself honours the same variable).
export WINESERVER="${WINESERVER:-$(dirname "$WINE64")/wineserver}"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    "$WINESERVER" -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run/candoubles"

# The fresh prefix is made in a step of its own, and the check starts only once every process of
# that boot has ended. A program started in a new prefix waits for wineboot at most 5 minutes and
# then goes on: on a loaded machine the boot may still be filling system32, and the program then
# ends with "could not load kernel32.dll" (wine's word on the boot is hidden by WINEDEBUG=-all).
WINEDEBUG=fixme-all "$WINE64" wineboot --init >"$work/boot.log" 2>&1 || true
"$WINESERVER" -w
if [ ! -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
    echo "FAIL: wineboot did not make the prefix $WINEPREFIX; its output:"
    cat "$work/boot.log"
    exit 1
fi

# A copy that only a relative library folder would reach.
cp "$OUT/x86_64/tests/candoubles/nican.dll" "$work/run/candoubles/"
winpath() { echo "Z:${1//\//\\}"; }
"$WINE64" "$OUT/x86_64/ferrylink_pipe_check.exe" "$(winpath "$OUT/x86_64/Ferrylink.exe")" \
    "$(winpath "$OUT/x86_64/tests/candoubles")" "$(winpath "$work/run")"
