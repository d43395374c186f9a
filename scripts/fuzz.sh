#!/usr/bin/env bash
# Builds every registered libFuzzer target (tests/fuzz/CMakeLists.txt) with
# clang, AddressSanitizer and UndefinedBehaviorSanitizer, seeds each from
# real inputs (camera frames of real pictures, captures from the simulated
# camera, bitmaps of both header kinds) and runs all of them in parallel, one
# per core, for the given seconds each (default 60), with the shared
# dictionary of JPEG markers, UVC header and bitmap bytes. Each target keeps
# its corpus under build/fuzz/corpus/TARGET between runs. Any finding fails;
# the closing table gives executions, coverage and corpus size per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out=build/fuzz
seeds="$out/tests/fuzz/seeds"
cores=$(nproc)
echo "fuzz: building the targets in $out"
cmake -S . -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g" -DGLIMPY_FUZZ=ON -DGLIMPY_BENCH=OFF >/dev/null
mapfile -t registered < "$out/tests/fuzz/fuzz_targets.txt"
targets=()
for line in "${registered[@]}"; do targets+=("${line%% *}"); done
cmake --build "$out" -j "$cores" --target "${targets[@]}" capture_seeds_320x240 capture_seeds_1280x720 >/dev/null

# Seeds, made once per build tree.
if [ ! -f "$seeds/.made" ]; then
  rm -rf "$seeds"
  tmp=$(mktemp -d)
  for tag in 320x240 1280x720; do
    mkdir -p "$seeds/frames_$tag" "$seeds/captures_$tag"
    # Camera-like frames (Y 2x1, Cb and Cr 1x1) of real pictures, one with
    # restart markers, one with a comment.
    i=0
    for pic in /usr/share/backgrounds/gnome/{wood-l,adwaita-l,pixels-l}.webp; do
      [ -f "$pic" ] || continue
      convert "$pic" -resize "$tag!" ppm:"$tmp/pic.ppm"
      cjpeg -sample 2x1 -quality 75 "$tmp/pic.ppm" > "$seeds/frames_$tag/seed$i.jpg"
      cjpeg -sample 2x1 -quality 60 -restart 2B "$tmp/pic.ppm" > "$seeds/frames_$tag/rst$i.jpg"
      i=$((i + 1))
    done
    # Frames as other webcams send them, for the drivers' normaliser.
    convert /usr/share/backgrounds/gnome/adwaita-l.webp -resize "$tag!" ppm:"$tmp/pic.ppm"
    cjpeg -sample 2x2 -quality 70 "$tmp/pic.ppm" > "$seeds/frames_$tag/s420.jpg"
    cjpeg -sample 2x1 -optimize "$tmp/pic.ppm" > "$seeds/frames_$tag/optimised.jpg"
    cjpeg -sample 2x1 -progressive "$tmp/pic.ppm" > "$seeds/frames_$tag/progressive.jpg"
    f="$seeds/frames_$tag/seed0.jpg"
    if [ -f "$f" ]; then
      { cat "$f"; head -c 300 /dev/zero; } > "$seeds/frames_$tag/padded.jpg"
      { head -c 2 "$f"; tail -c +21 "$f"; } > "$seeds/frames_$tag/noapp0.jpg"
    fi
    # Captures from the simulated camera: clean, and with lost, damaged and
    # error-flagged packets. The driver's line on the camera it chose is
    # kept out of the output unless the recording fails.
    GLIMPY_SIM_SPEED=4 "$out/tests/fuzz/capture_seeds_$tag" "$seeds/captures_$tag/clean.cap" 4 \
      2>"$tmp/seeds.err" || { cat "$tmp/seeds.err"; exit 1; }
    GLIMPY_SIM_SPEED=4 GLIMPY_SIM_FAULTS=lose=5,errbit=5,corrupt=5,seed=7 \
      "$out/tests/fuzz/capture_seeds_$tag" "$seeds/captures_$tag/faults.cap" 4 \
      2>"$tmp/seeds.err" || { cat "$tmp/seeds.err"; exit 1; }
  done
  # Bitmaps of both header kinds, of the small size and of 320x240.
  mkdir -p "$seeds/bitmaps"
  for size in 32x8 320x240; do
    convert /usr/share/backgrounds/gnome/adwaita-l.webp -resize "$size!" -type TrueColor BMP3:"$seeds/bitmaps/windows-$size.bmp"
    convert /usr/share/backgrounds/gnome/adwaita-l.webp -resize "$size!" -type TrueColor BMP2:"$seeds/bitmaps/os2-$size.bmp"
  done
  rm -rf "$tmp"
  touch "$seeds/.made"
fi

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $cores at a time"
status=0
run_one() {  # TARGET MAXLEN SEEDDIRS...: one target, its log in build/fuzz/logs
  local target="$1" maxlen="$2"
  shift 2
  mkdir -p "$out/corpus/$target" "$out/logs" "$out/artifacts"
  "$out/tests/fuzz/$target" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 -rss_limit_mb=4096 \
    -dict=tests/fuzz/glimpy.dict -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" \
    "$out/corpus/$target" "$@" > "$out/logs/$target.log" 2>&1
}
pids=()
names=()
for line in "${registered[@]}"; do
  read -r target maxlen dirs <<< "$line"
  existing=()
  for d in $dirs; do [ -d "$d" ] && existing+=("$d"); done
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do sleep 1; done
  run_one "$target" "$maxlen" "${existing[@]}" &
  pids+=($!)
  names+=("$target")
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]} found a fault:"
    grep -E 'ERROR|SUMMARY|Test unit written|deadly signal' "$out/logs/${names[$i]}.log" | head -8
    status=1
  fi
done
printf '%-26s %12s %8s %8s %8s\n' target executions cov ft corpus
for t in "${names[@]}"; do
  log="$out/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$last")
  printf '%-26s %12s %8s %8s %8s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$(ls "$out/corpus/$t" | wc -l)"
done
[ $status -eq 0 ] && echo "fuzz: no findings"
exit $status
