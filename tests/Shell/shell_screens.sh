#!/usr/bin/env bash
# Screenshots of the shell under Xvfb, and the colour under an offline node's cover checked
# against the page colour composited with RGBA(10, 14, 18, 120) in Python.
# Usage: tests/Shell/shell_screens.sh <build dir> <output dir>
set -euo pipefail
build="$(cd "$1" && pwd)"
out="$2"
mkdir -p "$out"
cd "$out"
xvfb-run -a -s "-screen 0 3400x1700x24" bash -c "
    QT_QPA_PLATFORM=xcb '$build/tests/Shell/shell_screens' > sample.txt 2> screens.log &
    sleep 3.5; import -window root before.png
    sleep 4.5; import -window root after.png
    wait"
read -r _ x y < sample.txt
convert after.png -crop 1100x700+0+0 main_offline.png
convert after.png -crop 900x640+1120+0 detached.png
convert after.png -crop 1000x740+0+760 manual.png
convert after.png -crop 1100x940+1120+640 gettingstarted.png
convert after.png -crop 620x1140+2250+0 about.png
pixel() { convert "$1" -crop "1x1+$x+$y" -depth 8 txt:- | tail -1 | sed 's/.*srgb(\(.*\)).*/\1/'; }
python3 - "$(pixel before.png)" "$(pixel after.png)" <<'PY'
import sys
page = [int(v) for v in sys.argv[1].split(",")]
shown = [int(v) for v in sys.argv[2].split(",")]
alpha = 120 / 255
cover = (10, 14, 18)
expected = [p * (1 - alpha) + c * alpha for p, c in zip(page, cover)]
# 8-bit premultiplied blending truncates each term, so allow one level.
ok = all(abs(e - s) <= 1 for e, s in zip(expected, shown))
print("page", page, "under cover", shown, "expected", [round(e, 2) for e in expected],
      "OK" if ok else "MISMATCH")
sys.exit(0 if ok else 1)
PY
