#!/usr/bin/env bash
# Installs the Debian packages GLIMPY needs: `deps.sh run` what building and
# running the program need (run.sh), `deps.sh test` those and what the
# tests, the benchmarks and the package's checks add (test.sh). A package
# the program needs goes in RUN_PKGS, one only a test or benchmark needs in
# TEST_PKGS. Idempotent: packages already present are left alone. One line
# of output; apt's own go to build/logs/deps.log.
set -euo pipefail

# Building and running: the compiler and build tools, the libraries'
# development files (their run-time libraries come with them), and
# xdpyinfo, with which run.sh asks whether there is a display, and the
# virtual X server its last lines offer for the viewer without a desktop.
RUN_PKGS=(cmake g++ ninja-build pkg-config
          libjpeg62-turbo-dev libturbojpeg0-dev
          qt6-base-dev libregina3-dev
          libusb-1.0-0-dev linux-libc-dev libxcb1-dev
          libmicrohttpd-dev
          x11-utils xvfb xauth)

# Testing, on top: the test and benchmark libraries, the peers the results
# are compared with, the virtual X server and desktop tools the viewer is
# driven with, the emulated cameras, the package tools, the browser.
TEST_PKGS=(libgtest-dev libbenchmark-dev
           libjpeg-turbo-progs regina-rexx fswebcam faketime
           clang libclang-rt-14-dev
           xdotool imagemagick openbox wmctrl desktop-file-utils appstream bc
           gnome-backgrounds qt6-image-formats-plugins
           umockdev libumockdev-dev
           dpkg-dev lintian file man-db
           curl chromium chromium-driver python3-selenium
           libavdevice-dev ffmpeg
           slowhttptest nginx-light haproxy ustreamer)

case "${1:-}" in
  run) PKGS=("${RUN_PKGS[@]}") purpose="building and running" ;;
  test) PKGS=("${RUN_PKGS[@]}" "${TEST_PKGS[@]}") purpose="building, running and testing" ;;
  *)
    echo "usage: scripts/deps.sh run|test (what running the program needs, or that and what the tests need)" >&2
    exit 2
    ;;
esac
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all packages present"
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "deps: not root and no sudo here; as root run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi
# apt's and dpkg's own lines go to a log, which begins with the packages
# asked for; the terminal gets one line, and the log's tail when the
# installation fails.
log=build/logs/deps.log
cd "$(dirname "$0")/.."
mkdir -p "$(dirname "$log")"
printf 'deps: installing %s packages for %s (log: %s) ... ' "${#missing[@]}" "$purpose" "$log"
export DEBIAN_FRONTEND=noninteractive
if { echo "installing: ${missing[*]}" && $SUDO apt-get update &&
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1 </dev/null; then
  echo ok
else
  echo FAILED
  tail -n 20 "$log" | sed 's/^/    /'
  exit 1
fi
