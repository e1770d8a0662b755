#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quaysight.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$ROOT/scripts/setup.sh"
APP="$BUILD_DIR/GUI/Quaysight"
if [ -x "$APP" ]; then
    exec "$APP" "$@"
fi
echo "Build complete. There is no program to start yet."
