#!/usr/bin/env bash
# Installs the Debian packages the build, the viewer and the tests need.
# Idempotent: packages already present are left alone.
set -euo pipefail
PKGS=(cmake g++ ninja-build pkg-config
      libgtest-dev libbenchmark-dev
      libjpeg62-turbo-dev libturbojpeg0-dev libjpeg-turbo-progs
      qt6-base-dev libregina3-dev regina-rexx
      clang libclang-rt-14-dev
      xvfb xdotool x11-utils imagemagick openbox wmctrl desktop-file-utils bc
      gnome-backgrounds qt6-image-formats-plugins
      libusb-1.0-0-dev umockdev libumockdev-dev libxcb1-dev xdg-user-dirs
      dpkg-dev lintian file man-db)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all packages present"
  exit 0
fi
echo "deps: installing ${missing[*]}"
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
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
