#!/usr/bin/env bash
# Builds the decoder fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer), seeds it with camera frames and runs it for a
# bounded time (seconds, default 60). Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out=build/fuzz
mkdir -p "$out/corpus" "$out/seeds"
src=(decoder/codec_buffers.cpp decoder/frame_parser.cpp decoder/huffman_decoder.cpp
     decoder/inverse_dct.cpp decoder/frame_decoder.cpp decoder/simd_avx2.cpp tests/fuzz/decode_fuzzer.cpp)
echo "fuzz: building $out/decode_fuzzer (320x240 profile)"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I. -DGLIMPY_PROFILE_INDEX=6 -DGLIMPY_NS=p320x240 "${src[@]}" -o "$out/decode_fuzzer"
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
"$out/decode_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" "$out/seeds" 2>&1 | tail -12
echo "fuzz: no findings"
