#!/usr/bin/env bash
# The Debian package CPack builds from a complete build tree, and the
# program installed from it into a scratch root unpacked with dpkg -x.
# usage: tests/packaging/package_test.sh BUILD_DIR
set -u
. "$(dirname "$0")/../support/checks.sh"
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root="$tmp/root"
# The modules' folder as the installed programs name it, from their own.
modules="$root/usr/bin/../lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/glimpy"

rm -f "$build"/package/glimpy_*.deb
(cd "$build" && cpack -G DEB >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; fail "cpack"; }
debs=("$build"/package/glimpy_*_"$(dpkg --print-architecture)".deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "no single package in $build/package"
deb="${debs[0]}"
echo "package: $deb ($(stat -c %s "$deb") bytes)"

# The project's identity, as the build was configured with it
# (cmake/identity.cmake): one publisher and address everywhere.
cache() { sed -n "s/^$1:STRING=//p" "$build/CMakeCache.txt"; }
id=$(cache GLIMPY_APPSTREAM_ID)
publisher=$(cache GLIMPY_PUBLISHER)
contact=$(cache GLIMPY_CONTACT)
[ -n "$id" ] && [ -n "$publisher" ] && [ -n "$contact" ] || fail "no identity in $build/CMakeCache.txt"

# Control fields; the dependencies are dpkg-shlibdeps' findings (libavformat
# the video module's, Qt's image readers the pictures module's too), each
# satisfied on this machine, where the program runs.
control_fields() {
  local depends names lib dep
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = glimpy ] || fail "Package: $(field Package)"
  [ "$(field Section)" = video ] || fail "Section: $(field Section)"
  [ "$(field Maintainer)" = "$publisher <$contact>" ] || fail "Maintainer: $(field Maintainer)"
  depends=$(field Depends)
  names=$(echo "$depends" | sed 's/ ([^)]*)//g; s/, */\n/g')
  for lib in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libregina3 libjpeg62-turbo libusb-1.0-0 libavformat59; do
    echo "$names" | grep -Fqx "$lib" || fail "Depends lacks $lib: $depends"
  done
  for dep in $names; do
    dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q 'install ok installed' || fail "dependency $dep not installed"
  done
}

# Contents: exactly these paths, owned by root.
contents() {
  local expected="$tmp/expected" p
  {
    for p in 640x360 640x480 1280x720 960x544 352x288 800x448 320x240; do
      echo "./usr/bin/glimpy-$p"
      echo "./usr/share/man/man1/glimpy-$p.1.gz"
    done
    echo ./usr/bin/glimpy
    echo ./usr/bin/glimpy-tool
    echo ./usr/share/applications/glimpy.desktop
    echo "./usr/share/metainfo/$id.metainfo.xml"
    echo "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/glimpy/glimpy-pictures.so"
    echo "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/glimpy/glimpy-video.so"
    echo ./usr/share/icons/hicolor/scalable/apps/glimpy.svg
    echo ./usr/share/man/man1/glimpy.1.gz
    echo ./usr/share/man/man1/glimpy-tool.1.gz
    echo ./usr/share/doc/glimpy/README.md
    echo ./usr/share/doc/glimpy/changelog.gz
    echo ./usr/share/doc/glimpy/copyright
    echo ./usr/share/doc/glimpy/examples/glimpy.cmd
    echo ./usr/share/doc/glimpy/examples/keep-snapshots.cmd
    echo ./usr/share/doc/glimpy/examples/glimpy-serve.service
    [ -f "$src/packaging/70-glimpy-camera.rules" ] && echo ./usr/lib/udev/rules.d/70-glimpy-camera.rules
  } | sort >"$expected"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$tmp/files"
  diff -u "$expected" "$tmp/files" >"$tmp/diff" || { cat "$tmp/diff"; fail "package contents"; }
  dpkg-deb -c "$deb" | awk '{print $2}' | sort -u | grep -qvx 'root/root' && fail "files not owned by root"
}

# man without its system-call filter, which refuses what a preloaded
# library asks of the system (libfaketime's shared memory, when the test
# command runs under a faked date) and so fails the page.
man_page() { MAN_DISABLE_SECCOMP=1 man "$@"; }

# Unpacked into a scratch root: stripped executables whose libraries all
# resolve on the system, a valid desktop entry and AppStream metainfo naming
# installed programs, the licence, readable man pages.
unpacked() {
  local exe metainfo copyright page out
  dpkg -x "$deb" "$root" || fail "dpkg -x"
  for exe in "$root"/usr/bin/*; do
    file -b "$exe" | grep -q '^ELF 64-bit .*, stripped$' || fail "$exe: $(file -b "$exe")"
    ldd "$exe" | grep -q 'not found' && fail "$exe: $(ldd "$exe" | grep 'not found')"
  done
  desktop-file-validate "$root/usr/share/applications/glimpy.desktop" || fail "desktop entry"
  while read -r exe; do
    [ -x "$root/usr/bin/$exe" ] || fail "desktop entry starts $exe, which is not installed"
  done < <(grep '^Exec=' "$root/usr/share/applications/glimpy.desktop" | cut -d= -f2 | cut -d' ' -f1)
  [ "$(grep -c '^Exec=' "$root/usr/share/applications/glimpy.desktop")" = 8 ] || fail "desktop entry: not the launcher and seven actions"
  grep -qx 'Exec=glimpy --pictures' "$root/usr/share/applications/glimpy.desktop" || fail "the entry does not start the launcher"
  # The AppStream metainfo: valid (offline), naming the installed desktop
  # entry and programs.
  metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
  appstreamcli validate --no-net "$metainfo" >"$tmp/appstream" 2>&1 || { cat "$tmp/appstream"; fail "AppStream metainfo"; }
  grep -q '<launchable type="desktop-id">glimpy.desktop</launchable>' "$metainfo" || fail "metainfo: no launchable entry"
  while read -r exe; do
    [ -x "$root/usr/bin/$exe" ] || fail "metainfo names $exe, which is not installed"
  done < <(sed -n 's/.*<binary>\(.*\)<\/binary>.*/\1/p' "$metainfo")
  grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "metainfo: not the MIT licence"
  grep -qx "  <id>$id</id>" "$metainfo" && grep -qx "  <developer_name>$publisher</developer_name>" "$metainfo" ||
    fail "metainfo: not the project's identity"
  grep -qx "Upstream-Contact: $publisher <$contact>" "$root/usr/share/doc/glimpy/copyright" &&
    grep -qx "Copyright: 2026 $publisher" "$root/usr/share/doc/glimpy/copyright" || fail "copyright: not the project's identity"
  zcat "$root/usr/share/doc/glimpy/changelog.gz" | grep -q "^ -- $publisher <$contact>  " || fail "changelog: not the project's identity"
  # The licence: the copyright file's Expat (MIT) text is the tree's LICENSE,
  # and the README installed is the tree's.
  copyright="$root/usr/share/doc/glimpy/copyright"
  grep -qx 'License: Expat' "$copyright" || fail "copyright: not the Expat (MIT) licence"
  # (the text follows the second "License: Expat", the stand-alone paragraph)
  awk '/^License: Expat$/ { n++; next } n == 2' "$copyright" | sed 's/^ //; s/^\.$//' >"$tmp/licence"
  tail -n +5 "$src/LICENSE" | diff - "$tmp/licence" >/dev/null || fail "copyright: the licence text is not LICENSE's"
  cmp -s "$root/usr/share/doc/glimpy/README.md" "$src/README.md" || fail "the README installed is not the tree's"
  for page in glimpy glimpy-tool glimpy-1280x720; do
    out=$(MANWIDTH=80 man_page --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man page $page: $out"
    MANWIDTH=80 man_page -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -q '^NAME' || fail "man page $page renders nothing"
  done
}

# glimpy-tool(1) has an entry for every command of its --help, and names
# every GLIMPY_CAMERA value of the README's table ("A real camera");
# glimpy(1) covers the launcher: its synopsis and every option of its --help.
# The installed glimpy-tool's help stays in $tmp/help.
manual_pages_cover_the_help() {
  local cmd form option
  "$root/usr/bin/glimpy-tool" --help >"$tmp/help" || fail "glimpy-tool --help exit code"
  MANWIDTH=200 man_page -l "$root/usr/share/man/man1/glimpy-tool.1.gz" >"$tmp/page" 2>/dev/null
  for cmd in $(sed -n '/^usage:/,/^$/p' "$tmp/help" | grep -o 'glimpy-tool [a-z|]*' | cut -d' ' -f2 | tr '|' ' '); do
    grep -Eq "^ {7}$cmd( |$)" "$tmp/page" || fail "glimpy-tool(1) has no entry for the command $cmd"
  done
  sed -n '/^| value | device |$/,/^$/p' "$src/README.md" | sed -n 's/^| `\([^`]*\)`.*/\1/p' >"$tmp/forms"
  [ -s "$tmp/forms" ] || fail "no GLIMPY_CAMERA table in the README"
  while read -r form; do
    grep -qF -- "$form" "$tmp/page" || fail "glimpy-tool(1) does not name GLIMPY_CAMERA=$form"
  done <"$tmp/forms"
  MANWIDTH=200 man_page -l "$root/usr/share/man/man1/glimpy.1.gz" >"$tmp/page" 2>/dev/null
  grep -q '^ *glimpy \[--pictures\] \[WxH\]' "$tmp/page" || fail "glimpy(1) has no synopsis of the launcher"
  for option in $("$root/usr/bin/glimpy" --help | grep -o -- '--[a-z]*' | sort -u); do
    grep -Eq -- "^ {7}$option( |$)" "$tmp/page" || fail "glimpy(1) has no entry for $option"
  done
}

# lintian: no errors.
lintian_without_errors() {
  lintian --no-tag-display-limit "$deb" >"$tmp/lintian" 2>&1
  grep '^[EW]:' "$tmp/lintian"
  grep -q '^E:' "$tmp/lintian" && fail "lintian reports errors"
}

# The installed glimpy-tool: its help, then a headless snapshot with the
# installed example script into $tmp/shots.
installed_snap() {
  grep -q '^  snap \[--profile WxH\]' "$tmp/help" || fail "glimpy-tool --help lacks snap"
  mkdir "$tmp/shots"
  cp "$root/usr/share/doc/glimpy/examples/glimpy.cmd" "$tmp/shots/"
  (unset DISPLAY WAYLAND_DISPLAY; cd "$tmp/shots" &&
     GLIMPY_CAMERA=sim GLIMPY_SIM_SPEED=4 timeout 60 "$root/usr/bin/glimpy-tool" snap --profile 640x360) >"$tmp/snap.out" 2>"$tmp/snap.err" ||
    fail "installed snap: $(cat "$tmp/snap.err")"
  [ "$(sed -n 1p "$tmp/snap.out")" = "wrote glimpy.bmp (691226 bytes)" ] || fail "installed snap: $(cat "$tmp/snap.out")"
  grep -q '^Snapshot at .*glimpy.jpg [0-9]* bytes$' "$tmp/snap.out" || fail "installed snap: no answer: $(cat "$tmp/snap.out")"
  djpeg "$tmp/shots/glimpy.jpg" >/dev/null 2>&1 || fail "installed snap: glimpy.jpg does not read"
}

# The installed launcher as the desktop entry starts it: the pictures
# folder's GLIMPY/ made with the installed example script, the installed
# viewer started there (no camera: it shows its box, answered at once, and
# ends with 1), then the launcher's box with the viewer's line, naming the
# installed README. Without a display, as the desktop entry's Exec line
# starts it: the viewer's one line, exit 1, no box.
installed_launcher() {
  local home="$tmp/home" rc
  mkdir -p "$home"
  (unset DISPLAY WAYLAND_DISPLAY; cd "$tmp" && HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$tmp" \
     QT_QPA_PLATFORM=offscreen GLIMPY_CAMERA=none GLIMPY_BOX_LOG="$tmp/boxes" \
     timeout 60 "$root/usr/bin/glimpy" --pictures 320x240) >"$tmp/launch.out" 2>&1
  rc=$?
  [ $rc -eq 1 ] || fail "installed launcher: exit $rc: $(cat "$tmp/launch.out")"
  cmp -s "$home/Pictures/GLIMPY/glimpy.cmd" "$root/usr/share/doc/glimpy/examples/glimpy.cmd" ||
    fail "installed launcher: no example script in $home/Pictures/GLIMPY"
  grep -q 'device driver open error' "$tmp/boxes" || fail "installed launcher: the viewer did not start: $(cat "$tmp/launch.out")"
  grep -qx '4040|GLIMPY|glimpy-320x240 could not start.' "$tmp/boxes" &&
    grep -qxF 'camera: no camera is opened (GLIMPY_CAMERA=none)' "$tmp/boxes" &&
    grep -qF "\"A real camera\" in $root/usr/share/doc/glimpy/README.md." "$tmp/boxes" ||
    fail "installed launcher: its box: $(cat "$tmp/boxes")"
  rm -f "$tmp/boxes"
  (cd "$tmp" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" GLIMPY_BOX_LOG="$tmp/boxes" \
     timeout 60 "$root/usr/bin/glimpy" --pictures) >"$tmp/launch.out" 2>&1
  rc=$?
  [ $rc -eq 1 ] && [ "$(cat "$tmp/launch.out")" = "glimpy: DISPLAY is not set: there is no display to show the window on" ] &&
    [ ! -e "$tmp/boxes" ] || fail "installed launcher without a display: exit $rc: $(cat "$tmp/launch.out")"
}

# The installed glimpy-tool loads no window library and no video library,
# the installed pictures module where the simulated camera shows pictures
# (and not the video module), the installed video module where it records;
# a video module that does not load, or is not the video module: one line
# saying why, exit 1, no file.
installed_modules() {
  local lib case rc
  for lib in libQt6 libX11 libxcb libavformat libavcodec libavutil; do
    ldd "$root/usr/bin/glimpy-tool" | grep -q "$lib" && fail "glimpy-tool links $lib"
  done
  mkdir -p "$tmp/pictures"
  convert -size 640x360 xc:navy "$tmp/pictures/a.png"
  (unset DISPLAY WAYLAND_DISPLAY; cd "$tmp/shots" && LD_DEBUG=files GLIMPY_CAMERA=sim GLIMPY_SIM_SPEED=4 \
     GLIMPY_SIM_SOURCE="dir:$tmp/pictures" timeout 60 "$root/usr/bin/glimpy-tool" snap --profile 640x360 --no-script) \
    >"$tmp/snap.out" 2>"$tmp/snap.err" || fail "installed snap of pictures: $(grep -v '^ *[0-9]*:' "$tmp/snap.err")"
  grep -q "file=$modules/glimpy-pictures.so " "$tmp/snap.err" || fail "installed snap: the installed pictures module was not loaded"
  grep -q 'glimpy-video\.so' "$tmp/snap.err" && fail "installed snap: the video module was loaded"
  grep -q 'GLIMPY_SIM_SOURCE' "$tmp/snap.err" && fail "installed snap: $(grep GLIMPY_SIM_SOURCE "$tmp/snap.err")"
  record_video rec LD_DEBUG=files || fail "installed record --video: $(grep -v '^ *[0-9]*:' "$tmp/rec.err")"
  grep -q "file=$modules/glimpy-video.so " "$tmp/rec.err" || fail "installed record: the installed video module was not loaded"
  grep -qx '[0-9]* frames ([0-9.]* s) recorded to rec.mkv' "$tmp/rec.out" && [ -s "$tmp/shots/rec.mkv" ] ||
    fail "installed record --video: $(cat "$tmp/rec.out")"
  cp "$modules/glimpy-video.so" "$tmp/video.so"
  for case in "$src/README.md|cannot load $modules/glimpy-video.so: .*" \
    "$modules/glimpy-pictures.so|$modules/glimpy-video.so is not the video module"; do
    cp "${case%%|*}" "$modules/glimpy-video.so"
    record_video broken
    rc=$?
    [ $rc = 1 ] && [ "$(wc -l <"$tmp/broken.err")" = 1 ] && grep -qx "glimpy-tool: record: ${case#*|}" "$tmp/broken.err" ||
      fail "installed record with ${case%%|*} as its module: exit $rc: $(cat "$tmp/broken.err")"
    [ ! -e "$tmp/shots/broken.mkv" ] || fail "installed record with ${case%%|*} as its module wrote a file"
  done
  cp "$tmp/video.so" "$modules/glimpy-video.so"
}

# The installed programs' --version: the installed licence, the version.
installed_version() {
  local licence
  licence=$("$root/usr/bin/glimpy-tool" --version | sed -n 's/^MIT licence: see \(.*\)\.$/\1/p')
  [ "$licence" = "$root/usr/share/doc/glimpy/copyright" ] || fail "glimpy-tool --version names $licence"
  "$root/usr/bin/glimpy" --version | grep -qx 'glimpy (GLIMPY) 00.20131007' || fail "glimpy --version"
}

# record_video NAME [VAR=VALUE...]: the installed glimpy-tool records a
# second of the test scene to NAME.mkv in $tmp/shots, its lines in
# $tmp/NAME.out and .err.
record_video() {
  local name="$1"
  shift
  (unset DISPLAY WAYLAND_DISPLAY; cd "$tmp/shots" && env "$@" GLIMPY_CAMERA=sim GLIMPY_SIM_SPEED=4 \
     timeout 60 "$root/usr/bin/glimpy-tool" record --profile 320x240 --video "$name.mkv" --seconds 1) \
    >"$tmp/$name.out" 2>"$tmp/$name.err"
}

control_fields
contents
unpacked
manual_pages_cover_the_help
lintian_without_errors
installed_snap
installed_launcher
installed_modules
installed_version
echo "package tests: ok"
