#!/usr/bin/env bash
# Installs what is missing, builds the seven executables and glimpy-tool,
# and shows the program at work. With a display: the 640x360 viewer, started
# in snapshots/, on an attached UVC camera that serves 640x360, else on the
# simulated camera (GLIMPY_CAMERA chooses; see the README). Without one: a
# snapshot taken there headless, from the simulated camera unless
# GLIMPY_CAMERA names another. snapshots/ gets a copy of the example script
# unless it has one.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
echo "==> build (build/): the executables and glimpy-tool"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(glimpy-tool)
for p in 640x360 640x480 1280x720 960x544 352x288 800x448 320x240; do targets+=("glimpy-$p"); done
cmake --build build -j "$(nproc)" --target "${targets[@]}"

mkdir -p snapshots
[ -e snapshots/glimpy.cmd ] || cp examples/glimpy.cmd snapshots/glimpy.cmd

have_display() {
  [ -n "${QT_QPA_PLATFORM:-}" ] && return 0
  [ -n "${WAYLAND_DISPLAY:-}" ] && return 0
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

if have_display; then
  echo "==> starting the 640x360 viewer in snapshots/ (close the window to quit)"
  echo "    Snapshot (Alt+S) writes snapshots/glimpy.bmp and glimpy.jpg"
  cd snapshots
  exec ../build/glimpy-640x360
fi

echo "No display${DISPLAY:+ (DISPLAY=$DISPLAY cannot be opened)}: taking one snapshot headless into snapshots/ instead."
GLIMPY_CAMERA="${GLIMPY_CAMERA:-sim}" ./build/tools/glimpy-tool snap --profile 640x360 --dir snapshots
cat <<'MSG'
To see the live window, run ./scripts/run.sh on a desktop (or with DISPLAY
set to a running X server), or under a virtual X server:
    (cd snapshots && xvfb-run -s '-screen 0 1280x1024x24' ../build/glimpy-640x360)
MSG
