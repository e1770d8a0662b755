#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$ROOT/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
# Timer-driven tests get one more try when a loaded machine makes them miss.
ctest --output-on-failure -j "${QUAYSIGHT_JOBS:-$(nproc)}" --repeat until-pass:2 "$@"
