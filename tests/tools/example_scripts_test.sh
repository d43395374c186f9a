#!/usr/bin/env bash
# The example scripts as glimpy-tool snap runs them, with the real Regina
# interpreter: glimpy.cmd's answer and keep-snapshots.cmd's folder.
# usage: example_scripts_test.sh BUILD_DIR EXAMPLES_DIR
set -u
. "$(dirname "$0")/../support/checks.sh"
bindir="$1"
examples="$2"
tool="$bindir/tools/glimpy-tool"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_CONFIG_HOME
export GLIMPY_CAMERA=sim GLIMPY_SIM_SPEED=4
cd "$tmp"

# glimpy.cmd's answer names the second the clock shows, never the next one,
# at a clock held still by faketime.
answer_time() {
  local clock said
  mkdir answer
  cp "$examples/glimpy.cmd" answer/
  # CLOCK|ANSWER'S TIME: the clock stands still at CLOCK while the snapshot
  # is taken (the monotonic clock the waits use runs on).
  while IFS='|' read -r clock said; do
    FAKETIME_DONT_FAKE_MONOTONIC=1 ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
      timeout 60 faketime -f "$clock" "$tool" snap --profile 320x240 --skip 0 --dir answer >out 2>err ||
      fail "$clock: exit $?: $(cat err)"
    grep -q "^Snapshot at $said: glimpy.bmp 230426 bytes, glimpy.jpg [0-9]* bytes$" out ||
      fail "$clock: answered $(tail -1 out), not the time $said"
  done <<'ROWS'
2026-12-22 22:31:39.8|22:31:39 on 22 Dec 2026
2026-12-22 22:31:39.2|22:31:39 on 22 Dec 2026
2026-12-31 23:59:59.9|23:59:59 on 31 Dec 2026
2027-01-01 00:00:00.0|00:00:00 on 1 Jan 2027
ROWS
  echo "ok: glimpy.cmd's time"
}

# keep-snapshots.cmd keeps the snapshots in the folder glimpy-tool pictures
# names, which is the one the launcher's --pictures starts the viewer in:
# GLIMPY/ of the folders file's pictures folder, else of ~/Pictures.
kept_folder() {
  local name dirs config kept home cfg named rc
  # NAME|FOLDERS FILE (in CONFIG; - none)|CONFIG (- for ~/.config)|KEPT IN (below HOME)
  while IFS='|' read -r name dirs config kept; do
    home="$tmp/home-$name"
    mkdir -p "$home" "snap-$name"
    cfg="$home/.config"
    [ "$config" = - ] || { cfg="$home/$config"; export XDG_CONFIG_HOME="$cfg"; }
    if [ "$dirs" != - ]; then mkdir -p "$cfg"; printf '%s\n' "$dirs" >"$cfg/user-dirs.dirs"; fi
    named=$(HOME="$home" "$tool" pictures) || fail "$name: glimpy-tool pictures: exit $?"
    [ "$named" = "$home/$kept" ] || fail "$name: glimpy-tool pictures names $named, not $home/$kept"
    cp "$examples/keep-snapshots.cmd" "snap-$name/glimpy.cmd"
    HOME="$home" PATH="$(dirname "$tool"):$PATH" timeout 60 "$tool" snap --profile 320x240 --skip 0 \
      --dir "snap-$name" --every 0.2 --count 2 >out 2>err || fail "$name: snap: exit $?: $(cat err)"
    [ "$(grep -c "^Kept $home/$kept/[0-9_-]*\.jpg$" out)" = 2 ] || fail "$name: $(cat out)"
    [ "$(ls "$home/$kept" | wc -l)" = 2 ] || fail "$name: kept $(ls -R "$home")"
    # The launcher without a display: the same folder made, with the example
    # script, and the viewer's one line.
    HOME="$home" "$bindir/glimpy" --pictures 320x240 >out 2>err
    rc=$?
    [ $rc = 1 ] && [ "$(cat err)" = "glimpy: DISPLAY is not set: there is no display to show the window on" ] ||
      fail "$name: the launcher: exit $rc: $(cat err)"
    cmp -s "$home/$kept/glimpy.cmd" "$examples/glimpy.cmd" || fail "$name: the launcher did not start in $home/$kept"
    unset XDG_CONFIG_HOME
    echo "ok: kept in ~/$kept: $name"
  done <<'ROWS'
no folders file|-|-|Pictures/GLIMPY
the folders file's entry|XDG_PICTURES_DIR="$HOME/Bilder"|-|Bilder/GLIMPY
a file with no picture entry|XDG_MUSIC_DIR="$HOME/Musik"|-|Pictures/GLIMPY
the file in XDG_CONFIG_HOME|XDG_PICTURES_DIR="$HOME/Fotos"|etc|Fotos/GLIMPY
ROWS
}

answer_time
kept_folder
echo "example scripts: ok"
