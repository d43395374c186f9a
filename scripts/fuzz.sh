#!/usr/bin/env bash
# Builds the decoder and camera descriptor fuzzers with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the build's own decoder library, seeds it
# with camera frames and runs it for a bounded time (seconds, default 60).
# Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out=build/fuzz
tag=320x240
mkdir -p "$out/corpus" "$out/seeds"
echo "fuzz: building $out/tests/fuzz/decode_fuzzer_$tag"
cmake -S . -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g" -DGLIMPY_FUZZ=ON -DGLIMPY_BENCH=OFF >/dev/null
cmake --build "$out" --target "decode_fuzzer_$tag" descriptor_fuzzer >/dev/null
# Seeds: camera-like frames (Y 2x1, Cb and Cr 1x1) of real pictures, one with
# restart markers.
i=0
for pic in /usr/share/backgrounds/gnome/{wood-l,adwaita-l,pixels-l}.webp; do
  [ -f "$pic" ] || continue
  convert "$pic" -resize '320x240!' ppm:"$out/seeds/pic.ppm"
  cjpeg -sample 2x1 -quality 75 "$out/seeds/pic.ppm" > "$out/seeds/seed$i.jpg"
  cjpeg -sample 2x1 -quality 60 -restart 2B "$out/seeds/pic.ppm" > "$out/seeds/rst$i.jpg"
  i=$((i + 1))
done
rm -f "$out/seeds/pic.ppm"
echo "fuzz: running for ${seconds}s"
"$out/tests/fuzz/decode_fuzzer_$tag" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$out/seeds" 2>&1 | tail -12
echo "fuzz: descriptor parser for $((seconds / 4 + 1))s"
mkdir -p "$out/descriptor_corpus"
"$out/tests/fuzz/descriptor_fuzzer" -max_total_time="$((seconds / 4 + 1))" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$out/descriptor-" "$out/descriptor_corpus" tests/fuzz/descriptor_seeds \
  2>&1 | tail -6
echo "fuzz: no findings"
