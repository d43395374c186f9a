#!/usr/bin/env bash
# Installs what is missing, builds every profile and runs every test: the
# plain build, the Debian package made from it and run.sh without a
# display, the codec's plain forms, then AddressSanitizer +
# UndefinedBehaviorSanitizer, then ThreadSanitizer on the threaded parts,
# then every fuzz target for a bounded time and a one-minute soak. One line
# per step, with the time since the start; each step's output is in
# build/logs/STEP.log, and a failing step prints its log's tail.
#
# The rule for every check here: nothing in it depends on the date, the
# clock or the machine's speed. A test waits for a condition (a frame
# published, a box shown, a line printed) with a generous limit that fails
# at once with the reason, never for a fixed time; what a day or a picture
# changes (dates, times, sizes) is compared by its shape.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh test
. scripts/steps.sh
jobs=$(nproc)
echo "test: each step's output in build/logs/"

# ctest in DIR with ARGS...; the note is the count of tests run.
run_ctest() {
  local dir="$1"
  shift
  (cd "$dir" && ctest -j "$jobs" --output-on-failure "$@")
  sed -n 's/.* tests failed out of \([0-9]*\)$/\1 tests/p' "$step_log" >"$step_note"
}
# configure DIR ARGS...: cmake for a build tree with the test command's
# warnings-as-errors.
configure() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" -G Ninja -DGLIMPY_WERROR=ON "$@"
}

step layers "layers: every include points down" ./scripts/check_layers.sh
formatted() {
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
  git ls-files '*.cpp' '*.h' | wc -l | sed 's/$/ files/' >"$step_note"
}
step format "formatting: every C++ file as .clang-format says" formatted

# The options of run.sh, so that the one reuses what the other has built.
plain_build() {
  configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$jobs"
}
step build "build (build/)" plain_build
step tests "tests (build/)" run_ctest build --timeout 900
step package "Debian package (build/package): contents, lintian, the installed program" \
  tests/packaging/package_test.sh build

# run.sh without a display: the snapshot, and its lines as the README shows
# them (the block after "$ ./scripts/run.sh"). What depends on the date, the
# clock or the picture is compared by its shape only: every number, month
# and weekday name stands for any other.
shape_of() {
  sed -E 's/[0-9]+/N/g; s/\b(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[a-z]*\b/MONTH/g;
          s/\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun)[a-z]*\b/WEEKDAY/g'
}
# headless_run [DATE]: run.sh without a display, under a faked date and
# time of day when one is given (scripts/faked_date.sh: file times and the
# monotonic clock stay real, and the date counts from the real clock even
# where the whole test command runs under a faked one).
headless_run() {
  local out=build/logs/run-output${1:+-faked}.txt
  local clock=()
  [ -z "${1:-}" ] || clock=(./scripts/faked_date.sh "$1")
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM GLIMPY_SIM_SPEED=4 "${clock[@]}" ./scripts/run.sh >"$out" 2>&1 ||
    { cat "$out"; echo "FAIL: run.sh without a display"; return 1; }
  cat "$out"
  grep -qx 'wrote snapshots/glimpy.bmp (691226 bytes)' "$out" && grep -q '^wrote snapshots/glimpy.jpg ' "$out" ||
    { echo "FAIL: run.sh without a display wrote no snapshot"; return 1; }
  sed -n '/^ *\$ \.\/scripts\/run\.sh$/,/^ *```$/p' README.md | sed '1d;$d' | sed 's/^  //' >build/logs/run-readme.txt
  [ -s build/logs/run-readme.txt ] || { echo "FAIL: the README shows no run.sh output"; return 1; }
  [ "$(wc -l <"$out")" = "$(wc -l <build/logs/run-readme.txt)" ] ||
    { echo "FAIL: run.sh prints $(wc -l <"$out") lines, the README shows $(wc -l <build/logs/run-readme.txt)"; return 1; }
  paste -d '\n' build/logs/run-readme.txt "$out" | while IFS= read -r shown && IFS= read -r printed; do
    [ "$(printf '%s\n' "$shown" | shape_of)" = "$(printf '%s\n' "$printed" | shape_of)" ] ||
      { echo "FAIL: run.sh prints '$printed' where the README shows '$shown'"; exit 1; }
  done
  if [ -n "${1:-}" ]; then
    local year=${1%%-*}
    grep -q "^Snapshot at .* $year: " "$out" || { echo "FAIL: the faked clock ($1) did not reach the script"; return 1; }
  fi
}
step run "run.sh without a display: a headless snapshot into snapshots/, as the README shows it" headless_run
# The same on another day: another month and year, and a time of day the
# README does not show, so that no part of the comparison holds only on the
# day the README was written.
step run-faked "run.sh again under a faked clock (4 Jul 2031, 09:05:07)" headless_run "2031-07-04 09:05:07"

plain_codec() {
  configure build/plain-codec -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMPY_SIMD=OFF -DGLIMPY_BENCH=OFF
  cmake --build build/plain-codec -j "$jobs" --target glimpy_tests_320x240 glimpy_tests_1280x720
  for p in 320x240 1280x720; do
    QT_QPA_PLATFORM=offscreen build/plain-codec/tests/glimpy_tests_$p \
      --gtest_filter='Decoder*:FrameParser*:Mcu*:InverseDct*:Colour*:FrameDecoder*:Huffman*:JpegEncoder*:JpegTemplate*'
  done
}
step plain-codec "decoder and encoder tests on the codec's plain forms (build/plain-codec, two profiles)" plain_codec

asan_build() {
  configure build/sanitize-address -DCMAKE_BUILD_TYPE=Debug -DGLIMPY_SANITIZE=address -DGLIMPY_BENCH=OFF
  cmake --build build/sanitize-address -j "$jobs"
}
step asan-build "build with AddressSanitizer + UndefinedBehaviorSanitizer (build/sanitize-address)" asan_build
asan_tests() {
  export ASAN_OPTIONS=detect_leaks=0
  run_ctest build/sanitize-address --timeout 1800 -LE no_asan
}
step asan-tests "tests under AddressSanitizer + UndefinedBehaviorSanitizer" asan_tests

# The threads do the same for every frame size: the profile's own tests run
# under ThreadSanitizer for the smallest and the largest.
tsan_build() {
  configure build/sanitize-thread -DCMAKE_BUILD_TYPE=Debug -DGLIMPY_SANITIZE=thread -DGLIMPY_BENCH=OFF \
    "-DGLIMPY_TEST_PROFILES=320x240;1280x720"
  cmake --build build/sanitize-thread -j "$jobs"
}
step tsan-build "build with ThreadSanitizer (build/sanitize-thread), profile tests for 320x240 and 1280x720" tsan_build
tsan_tests() {
  export TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp"
  run_ctest build/sanitize-thread --timeout 1800 -L threaded
}
step tsan-tests "threaded tests under ThreadSanitizer" tsan_tests

if [ -x scripts/fuzz.sh ]; then
  fuzz() {
    ./scripts/fuzz.sh 30
    tail -n 1 "$step_log" | sed 's/^fuzz: //' >"$step_note"
  }
  step fuzz "fuzz targets (bounded run: 30 s each, one per core)" fuzz
fi
soak() {
  ./scripts/soak.sh 1
  sed -n 's/^soak: \(snapshots .*\|RSS .*\)/\1/p' "$step_log" | paste -sd ';' | sed 's/;/; /g' >"$step_note"
}
step soak "soak (one minute of the 1280x720 viewer with faults and snapshots)" soak
echo "all tests passed [$(since_start)]"
