#!/usr/bin/env bash
# Installs the missing Debian packages and configures the build tree. Sourced by run.sh and test.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QUAYSIGHT_BUILD_DIR:-$ROOT/build}"

want=$(grep -v '^\s*#' "$ROOT/scripts/packages.txt" | awk 'NF{print $1}')
missing=()
for p in $want; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
# apt refuses to start while another package install holds the package manager's lock (as on a
# machine that has just booted, or a second set-up): wait for that install to finish, within a
# limit, rather than fail.
APT_LOCK_WAIT="${QUAYSIGHT_APT_LOCK_WAIT:-900}"
apt_when_free() {
    local deadline=$((SECONDS + APT_LOCK_WAIT)) errors holder status told=""
    errors="$(mktemp)"
    while :; do
        status=0
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get "$@" 2>"$errors" || status=$?
        if [ "$status" -eq 0 ] || ! grep -qE 'Could not get lock|Unable to (acquire|lock)' "$errors"; then
            cat "$errors" >&2
            rm -f "$errors"
            return "$status"
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            cat "$errors" >&2
            rm -f "$errors"
            echo "Set-up stopped: another package install has held the package manager's lock" \
                "for ${APT_LOCK_WAIT} s (see above for which process). Let it finish, then run" \
                "this again (QUAYSIGHT_APT_LOCK_WAIT sets the wait in seconds)." >&2
            return 1
        fi
        if [ -z "$told" ]; then
            holder="$(grep -o 'held by process [0-9]* ([^)]*)' "$errors" | head -n 1 || true)"
            echo "Another package install holds the package manager's lock${holder:+ (${holder})};" \
                "waiting up to ${APT_LOCK_WAIT} s for it to finish..." >&2
            told=1
        fi
        sleep 5
    done
}

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    apt_when_free update -q
    apt_when_free install -y -q --no-install-recommends "${missing[@]}"
fi

export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so clones and worktrees share cached objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export CCACHE_NOHASHDIR=1
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${QUAYSIGHT_BUILD_TYPE:-RelWithDebInfo}"
fi
JOBS="${QUAYSIGHT_JOBS:-$(nproc)}"
cmake --build "$BUILD_DIR" -j "$JOBS"
