#!/usr/bin/env bash
# Keeps the layers in order: a file may include headers of its own folder
# and of folders in lower layers, never of a folder above it or beside it;
# and an outside library's headers only in the folders that wrap it, the
# tests and benchmarks above them, or in a file named as allowed. Prints
# every include between folders and of a library with its verdict when
# asked (-v).
set -euo pipefail
cd "$(dirname "$0")/.."
verbose="${1:-}"

rank() {
  case "$1" in
    profile) echo 0 ;;
    platform) echo 1 ;;
    platform/camera) echo 2 ;;
    resources|report) echo 3 ;;
    capture|jpeg) echo 4 ;;
    decoder) echo 5 ;;
    snapshot) echo 6 ;;
    shell) echo 7 ;;
    serve) echo 8 ;;
    tools|tests/support) echo 9 ;;
    tests/*|bench) echo 10 ;;
    *) echo "" ;;
  esac
}

folder_of() {
  local d
  d=$(dirname "$1")
  case "$d" in
    tests/support) echo tests/support ;;
    tests/*) echo tests/x ;;
    *) echo "$d" ;;
  esac
}

# Sets `library` to the outside library an angle-bracket include belongs
# to, or to nothing (the C and C++ libraries, POSIX, the compiler's
# intrinsics); without a subshell, as it runs for every such include. A
# library added to scripts/deps.sh that the code includes gets a row here
# and in library_folders.
library_of() {
  case "$1" in
    Q[A-Z]* | Qt[A-Z]*/*) library=Qt ;;
    xcb/*) library=xcb ;;
    rexxsaa.h) library=Regina ;;
    libusb.h | libusb-1.0/*) library=libusb ;;
    jpeglib.h | jconfig.h | jerror.h | jmorecfg.h | turbojpeg.h) library=libjpeg-turbo ;;
    microhttpd.h) library=libmicrohttpd ;;
    libav*/*) library=FFmpeg ;;
    umockdev.h) library=umockdev ;;
    linux/*) library=kernel ;;
    gtest/* | gmock/*) library=GoogleTest ;;
    benchmark/*) library=benchmark ;;
    *) library="" ;;
  esac
}

# The folders that may include a library (shell patterns): the layer that
# wraps it, and the tests and benchmarks above. The window system, the
# interpreter and the kernel's interfaces belong to platform/; USB and the
# cameras' JPEG conversion to platform/camera/ (the simulated camera reads
# pictures with Qt); the HTTP server to serve/; the camera emulation to the
# tests' support, which starts it before main; FFmpeg's video files to the
# one file of glimpy-tool that writes them (below) and to the peers.
library_folders() {
  case "$1" in
    Qt) echo "platform platform/camera tests/* bench" ;;
    xcb | Regina) echo "platform" ;;
    libusb) echo "platform/camera" ;;
    libjpeg-turbo) echo "platform/camera tests/* bench" ;;
    libmicrohttpd) echo "serve" ;;
    FFmpeg) echo "tests/* bench" ;;
    umockdev) echo "tests/support" ;;
    kernel) echo "platform platform/camera tests/* bench" ;;
    GoogleTest) echo "tests/*" ;;
    benchmark) echo "bench" ;;
  esac
}

# Files allowed a library their folder may not include, each with its reason.
allowed_by_name() {
  case "$1 $2" in
    # record --video's files, in the module glimpy-video.so that only a
    # recording loads.
    "tools/video_module.cpp FFmpeg") ;;
    # cameras opens each USB device itself to say whether a driver holds it.
    "tools/cameras_command.cpp libusb") ;;
    *) return 1 ;;
  esac
}

# Whether a file's folder may include a library.
library_allowed() {
  local file="$1" library="$2" dir pattern
  dir="${file%/*}"
  for pattern in $(library_folders "$library"); do
    # shellcheck disable=SC2254 # the pattern is meant to match
    case "$dir" in $pattern) return 0 ;; esac
  done
  allowed_by_name "$file" "$library"
}

bad=0
checked=0
libraries=0
while IFS= read -r file; do
  from=$(folder_of "$file")
  from_rank=$(rank "$from")
  if [ -z "$from_rank" ]; then
    echo "layers: $file lies in no known layer" >&2
    bad=1
    continue
  fi
  # Each include as "header (the project's own) or <header.
  while IFS= read -r include; do
    header="${include#?}"
    if [ "${include:0:1}" = "<" ]; then
      library_of "$header"
      [ -z "$library" ] && continue
      libraries=$((libraries + 1))
      if ! library_allowed "$file" "$library"; then
        echo "layers: $file includes <$header> ($library belongs to $(library_folders "$library"))" >&2
        bad=1
      elif [ "$verbose" = "-v" ]; then
        echo "ok  $file -> $library  (<$header>)"
      fi
      continue
    fi
    to=$(folder_of "$header")
    [ "$to" = "$from" ] && continue
    to_rank=$(rank "$to")
    checked=$((checked + 1))
    if [ -z "$to_rank" ] || [ "$to_rank" -ge "$from_rank" ]; then
      echo "layers: $file includes $header (layer $from -> $to points up or sideways)" >&2
      bad=1
    elif [ "$verbose" = "-v" ]; then
      echo "ok  $from -> $to  ($file: $header)"
    fi
  done < <(sed -n -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/"\1/p' \
    -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/<\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')

if [ "$bad" -ne 0 ]; then
  echo "layers: includes out of order" >&2
  exit 1
fi
echo "layers: $checked includes between folders, all pointing down; $libraries of outside libraries, each where it belongs"
