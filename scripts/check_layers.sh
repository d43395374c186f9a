#!/usr/bin/env bash
# Keeps the layers in order: a file may include headers of its own folder
# and of folders in lower layers, never of a folder above it or beside it.
# Prints every include between folders with its verdict when asked (-v).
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

bad=0
checked=0
while IFS= read -r file; do
  from=$(folder_of "$file")
  from_rank=$(rank "$from")
  if [ -z "$from_rank" ]; then
    echo "layers: $file lies in no known layer" >&2
    bad=1
    continue
  fi
  while IFS= read -r header; do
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
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')

if [ "$bad" -ne 0 ]; then
  echo "layers: includes out of order" >&2
  exit 1
fi
echo "layers: $checked includes between folders, all pointing down"
