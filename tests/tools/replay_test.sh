#!/usr/bin/env bash
# glimpy-tool replay: its help on the capture's format, and argument and
# input errors, after which nothing is written.
set -u
. "$(dirname "$0")/../support/checks.sh"
tool="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$tool" --help | grep -q "0x7FFF - 4 - 2N" || fail "help explains the format"
"$tool" replay --profile 123x45 x y 2>"$tmp/err"; [ $? -eq 2 ] || fail "unknown profile exit 2"
grep -q "unknown profile" "$tmp/err" || fail "unknown profile message"
"$tool" replay --profile 640x360 "$tmp/missing" "$tmp/out" 2>"$tmp/err"; [ $? -eq 2 ] || fail "missing file"
[ -e "$tmp/out" ] && fail "nothing written for a missing file"
head -c 1000 /dev/zero > "$tmp/odd.cap"
"$tool" replay --profile 640x360 "$tmp/odd.cap" "$tmp/out" 2>"$tmp/err"; [ $? -eq 2 ] || fail "odd size"
[ $(wc -l < "$tmp/err") -eq 1 ] || fail "one-line message"
[ -e "$tmp/out" ] && fail "nothing written for a bad size"
head -c $((32767 * 3)) /dev/zero > "$tmp/empty.cap"
# Halves without a frame of the profile, empty or laid out for another
# profile: the replay fails, writes nothing and leaves no folder behind.
"$tool" replay --profile 640x360 "$tmp/empty.cap" "$tmp/out" >"$tmp/stdout" 2>"$tmp/err"; [ $? -eq 2 ] || fail "empty capture exit 2"
[ "$(cat "$tmp/err")" = "glimpy-tool: $tmp/empty.cap: no frame of the 640x360 profile in its 3 halves (recorded with another --profile?); nothing written" ] ||
  fail "empty capture: $(cat "$tmp/err")"
[ -s "$tmp/stdout" ] && fail "empty capture: $(cat "$tmp/stdout")"
[ -e "$tmp/out" ] && fail "no frames from empty halves, and no folder"
echo "replay tool: ok"
