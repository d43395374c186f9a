#!/usr/bin/env bash
# Installs the Debian packages the build, the viewer and the tests need.
# Idempotent: packages already present are left alone. One line of output;
# apt's own go to build/logs/deps.log.
set -euo pipefail
PKGS=(cmake g++ ninja-build pkg-config
      libgtest-dev libbenchmark-dev
      libjpeg62-turbo-dev libturbojpeg0-dev libjpeg-turbo-progs
      qt6-base-dev libregina3-dev regina-rexx
      clang libclang-rt-14-dev
      xvfb xdotool x11-utils imagemagick openbox wmctrl desktop-file-utils appstream bc
      gnome-backgrounds qt6-image-formats-plugins
      libusb-1.0-0-dev linux-libc-dev umockdev libumockdev-dev libxcb1-dev xdg-user-dirs
      dpkg-dev lintian file man-db
      libmicrohttpd-dev curl chromium chromium-driver python3-selenium
      slowhttptest nginx-light haproxy ustreamer)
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
# apt's and dpkg's own lines go to a log; the terminal gets one line, and
# the log's tail when the installation fails.
log="$(cd "$(dirname "$0")/.." && pwd)/build/logs/deps.log"
mkdir -p "$(dirname "$log")"
printf 'deps: installing %s (log: %s) ... ' "${missing[*]}" "$log"
export DEBIAN_FRONTEND=noninteractive
if { $SUDO apt-get update && $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1 </dev/null; then
  echo ok
else
  echo FAILED
  tail -n 20 "$log" | sed 's/^/    /'
  exit 1
fi
