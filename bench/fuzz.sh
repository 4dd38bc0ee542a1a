#!/usr/bin/env bash
# Fuzzes every picture decoder for a bounded time (libFuzzer with address and
# undefined-behaviour sanitisers). Not part of the tests or CI.
#
#   bench/fuzz.sh [seconds per target (default 60)] [target ...]
#
# Targets: detect bmp gif jpg png ico tif tga pcx wbmp wmf jp2 jpc pgx pnm ras mng psd raw,
# and promo: the promotion picture path (window/online/promo_picture.cpp),
# seeded with the pictures of the formats a promotion carries and the hostile
# ones of the window's test.
# Work lands in build-fuzz/: the corpus grows in corpus/<target>, anything
# found in crashes/<target>. FUZZ_JOBS targets run at a time (default 3, so
# that a shared machine keeps cores for others). FUZZ_STEP=build only builds
# the targets, FUZZ_STEP=run only runs the ones built before (so that one
# round can be built while another still runs).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build-fuzz
seconds=${1:-60}
jobs=${FUZZ_JOBS:-3}
shift || true
declare -A ids=([detect]=0 [bmp]=1 [gif]=2 [jpg]=3 [png]=4 [ico]=5 [tif]=6 [tga]=7 [pcx]=8 [wbmp]=9 [wmf]=10
                [jp2]=11 [jpc]=12 [pgx]=13 [pnm]=14 [ras]=15 [mng]=17 [raw]=19 [psd]=22)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(detect bmp gif jpg png ico tif tga pcx wbmp wmf jp2 jpc pgx pnm ras mng psd raw promo)

step=${FUZZ_STEP:-all}
mkdir -p "$out/obj" "$out/corpus" "$out/crashes"
if [ "$step" != run ]; then
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -I"$root")
libs="$(pkg-config --cflags --libs libjpeg libpng libtiff-4 libopenjp2 libraw_r freetype2 fontconfig pangocairo cairo) -lwmf -lwmflite"
sources=("$root"/picture/*.cpp "$root/platform/text.cpp" "$root/platform/known_folders.cpp" "$root/platform/path_text.cpp")
echo "compiling the kit with sanitisers..."
printf '%s\n' "${sources[@]}" | xargs -P4 -I{} sh -c \
  'clang++ '"${flags[*]}"' -fsanitize=fuzzer-no-link $(pkg-config --cflags libopenjp2 freetype2 libraw_r pangocairo) -c "$1" -o "$2/obj/$(basename "$1" .cpp).o"' _ {} "$out"
objs=("$out"/obj/*.o)
clang++ "${flags[@]}" "$root/bench/fuzz/make_seeds.cpp" "${objs[@]}" $libs -lgif -lmng -o "$out/make_seeds"
[ -d "$out/seeds" ] || "$out/make_seeds" "$out/seeds"
# The suites' files and the crafted hostile ones of the tests seed their
# format's target and format detection.
corpus=$root/picture/tests/corpus
declare -A targetOf=([bmp]=bmp [png]=png [gif]=gif [jpeg]=jpg [jpg]=jpg [tiff]=tif [tif]=tif [psd]=psd
                      [j2k]=jpc [jp2]=jp2 [mng]=mng [wmf]=wmf [pgm]=pnm [pnm]=pnm)
for f in "$corpus"/*; do
  ext=${f##*.}
  t=${targetOf[$ext]:-}
  [ -n "$t" ] || continue
  mkdir -p "$out/seeds/$t" "$out/seeds/detect"
  cp -n "$f" "$out/seeds/$t/" || true
  cp -n "$f" "$out/seeds/detect/" || true
done
if [ ! -d "$out/seeds/mng" ] && [ -x /usr/bin/convert ]; then
  mkdir -p "$out/seeds/mng"
  /usr/bin/convert -size 9x7 gradient: "$out/seeds/mng/a.mng" || true
fi

if [ ! -d "$out/seeds/promo" ]; then
  mkdir -p "$out/seeds/promo"
  for t in bmp gif jpg png ico; do cp "$out/seeds/$t"/* "$out/seeds/promo/" 2>/dev/null || true; done
  hostile=$(mktemp -d)
  python3 "$root/window/tests/gui/hostile_pictures.py" "$hostile"
  # The bomb is too large to be a seed worth mutating.
  find "$hostile" -type f -size -100k -exec cp {} "$out/seeds/promo/" \;
  rm -rf "$hostile"
fi

for t in "${targets[@]}"; do
  if [ "$t" = promo ]; then
    clang++ "${flags[@]}" -fsanitize=fuzzer "$root/bench/fuzz/promo_picture_fuzz.cpp" \
      "$root/window/online/promo_picture.cpp" "${objs[@]}" $libs -lgif -lmng -o "$out/fuzz_$t"
    continue
  fi
  clang++ "${flags[@]}" -fsanitize=fuzzer -DFUZZ_FORMAT="${ids[$t]}" "$root/bench/fuzz/picture_fuzz.cpp" \
    "${objs[@]}" $libs -lgif -lmng -o "$out/fuzz_$t"
done
fi
[ "$step" != build ] || exit 0

run() {
  local t=$1
  mkdir -p "$out/corpus/$t" "$out/crashes/$t"
  local seeds=()
  [ -d "$out/seeds/$t" ] && seeds=("$out/seeds/$t")
  "$out/fuzz_$t" "$out/corpus/$t" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/crashes/$t/" -print_final_stats=1 >"$out/$t.log" 2>&1 || true
  local execs crashes
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$' || echo 0)
  crashes=$(find "$out/crashes/$t" -type f | wc -l)
  echo "$t: ${execs:-0} runs, $crashes findings"
}
export -f run
export out seconds
printf '%s\n' "${targets[@]}" | xargs -P"$jobs" -I{} bash -c 'run {}'
