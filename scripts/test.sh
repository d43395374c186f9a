#!/usr/bin/env bash
# Installs what is missing, builds every profile and runs every test: the
# plain build, the Debian package made from it and run.sh without a
# display, the codec's plain forms, then AddressSanitizer +
# UndefinedBehaviorSanitizer, then ThreadSanitizer on the threaded parts,
# then every fuzz target for a bounded time and a one-minute soak.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc)

step() { echo; echo "==> $* [$((SECONDS / 60)) min $((SECONDS % 60)) s]"; }

step "layers (every include points down)"
./scripts/check_layers.sh

step "build (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMPY_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
step "tests (build/)"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 900)
step "Debian package (build/package): contents, lintian, the installed program"
tests/packaging/package_test.sh build
step "run.sh without a display: a headless snapshot into snapshots/"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM GLIMPY_SIM_SPEED=4 ./scripts/run.sh 2>&1) ||
  { echo "$out"; echo "FAIL: run.sh without a display"; exit 1; }
echo "$out" | grep -A9 '^No display'
echo "$out" | grep -qx 'wrote snapshots/glimpy.bmp (691226 bytes)' &&
  echo "$out" | grep -q '^wrote snapshots/glimpy.jpg ' || { echo "FAIL: run.sh without a display"; exit 1; }

step "build with the codec's vector forms off (build/plain-codec), two profiles"
cmake -S . -B build/plain-codec -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMPY_SIMD=OFF -DGLIMPY_WERROR=ON \
      -DGLIMPY_BENCH=OFF >/dev/null
cmake --build build/plain-codec -j "$jobs" --target glimpy_tests_320x240 glimpy_tests_1280x720
step "decoder and encoder tests on the plain forms"
for p in 320x240 1280x720; do
  QT_QPA_PLATFORM=offscreen build/plain-codec/tests/glimpy_tests_$p \
    --gtest_filter='Decoder*:FrameParser*:Mcu*:InverseDct*:Colour*:FrameDecoder*:Huffman*:JpegEncoder*:JpegTemplate*'
done

step "build with AddressSanitizer + UndefinedBehaviorSanitizer (build/sanitize-address)"
cmake -S . -B build/sanitize-address -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLIMPY_SANITIZE=address \
      -DGLIMPY_BENCH=OFF -DGLIMPY_WERROR=ON >/dev/null
cmake --build build/sanitize-address -j "$jobs"
step "tests under AddressSanitizer + UndefinedBehaviorSanitizer"
(cd build/sanitize-address && ASAN_OPTIONS=detect_leaks=0 \
   ctest -j "$jobs" --output-on-failure --timeout 1800 -LE no_asan)

# The threads do the same for every frame size: the profile's own tests run
# under ThreadSanitizer for the smallest and the largest.
step "build with ThreadSanitizer (build/sanitize-thread), profile tests for 320x240 and 1280x720"
cmake -S . -B build/sanitize-thread -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLIMPY_SANITIZE=thread \
      -DGLIMPY_BENCH=OFF -DGLIMPY_WERROR=ON "-DGLIMPY_TEST_PROFILES=320x240;1280x720" >/dev/null
cmake --build build/sanitize-thread -j "$jobs"
step "threaded tests under ThreadSanitizer"
(cd build/sanitize-thread && TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/../../tests/tsan.supp" \
   ctest -j "$jobs" --output-on-failure --timeout 1800 -L threaded)

if [ -x scripts/fuzz.sh ]; then
  step "fuzz targets (bounded run: 30 s each, one per core)"
  ./scripts/fuzz.sh 30
fi
step "soak (one minute of the 1280x720 viewer with faults and snapshots)"
./scripts/soak.sh 1
step "all tests passed"
