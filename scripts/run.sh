#!/usr/bin/env bash
# Installs what is missing, builds the seven viewers, the glimpy launcher
# and glimpy-tool, and shows the program at work. With a display: the
# launcher, which starts the largest viewer the camera serves that fits the
# screen, in snapshots/, on an attached UVC camera, else on the simulated
# camera (GLIMPY_CAMERA chooses; see the README). Without one: a snapshot
# taken there headless, from the simulated camera unless GLIMPY_CAMERA
# names another. snapshots/ gets a copy of the example script unless it has
# one. One line per step; the build's output goes to build/logs/run-build.log.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh run
. scripts/steps.sh

# The options of the test command (scripts/test.sh), so that either reuses
# what the other has built in build/.
build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMPY_WERROR=ON
  local targets=(glimpy glimpy-tool)
  for p in 640x360 640x480 1280x720 960x544 352x288 800x448 320x240; do targets+=("glimpy-$p"); done
  cmake --build build -j "$(nproc)" --target "${targets[@]}"
}
step run-build "build: the viewers, the launcher and glimpy-tool in build/" build

mkdir -p snapshots
[ -e snapshots/glimpy.cmd ] || cp examples/glimpy.cmd snapshots/glimpy.cmd

have_display() {
  [ -n "${QT_QPA_PLATFORM:-}" ] && return 0
  [ -n "${WAYLAND_DISPLAY:-}" ] && return 0
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

if have_display; then
  echo "Starting the viewer in snapshots/ (close the window to quit); Snapshot (Alt+S) writes snapshots/glimpy.bmp and glimpy.jpg."
  cd snapshots
  exec ../build/glimpy
fi

echo "No display${DISPLAY:+ (DISPLAY=$DISPLAY cannot be opened)}: taking one snapshot headless into snapshots/ instead."
GLIMPY_CAMERA="${GLIMPY_CAMERA:-sim}" ./build/tools/glimpy-tool snap --profile 640x360 --dir snapshots
cat <<'MSG'
To see the live window, run ./scripts/run.sh on a desktop (or with DISPLAY
set to a running X server). Under a virtual X server the viewer runs where
there is no screen at all, for its snapshots and screenshots:
    (cd snapshots && xvfb-run -a ../build/glimpy)
MSG
