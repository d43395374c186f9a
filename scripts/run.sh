#!/usr/bin/env bash
# Installs what is missing, builds all seven executables and starts the
# 640x360 viewer: on an attached UVC camera that serves 640x360, else on the
# simulated camera (GLIMPY_CAMERA chooses; see the README).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
echo "==> build (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
No display: the viewer needs an X or Wayland session to show its window.
Run it under a virtual X server instead, for instance:
    xvfb-run -s '-screen 0 1280x1024x24' ./build/glimpy-640x360
or set DISPLAY to a running X server.
MSG
  exit 1
fi
echo "==> starting build/glimpy-640x360 (close the window to quit)"
exec ./build/glimpy-640x360
