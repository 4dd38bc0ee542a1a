#!/usr/bin/env bash
# Fuzzes the item snapshot's parsing for a bounded time (libFuzzer with the
# address, undefined-behaviour and leak sanitisers), seeded with snapshots
# of the PST fixtures' messages. Not part of the tests or CI.
#
#   bench/fuzz_snapshot.sh [seconds (default 60)]
#
# Work lands in build-fuzz/: the corpus grows in corpus/snapshot, anything
# found in crashes/snapshot.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build-fuzz
seconds=${1:-60}
mkdir -p "$out/corpus/snapshot" "$out/crashes/snapshot"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$root" -rdynamic)
sources=("$root"/archive/source/item_snapshot.cpp "$root"/archive/source/native_source.cpp
         "$root"/archive/source/source_text.cpp
         "$root"/pstformat/ndb/{crc,permute,header,file_io,block_table,ndb_reader}.cpp
         "$root"/pstformat/ltp/{property_types,heap_reader,subnode_values,value_loader,property_reader,table_reader}.cpp
         "$root"/pstformat/messaging/{name_entries,store_reader,message_parts_reader}.cpp)
if [ ! -x "$out/fuzz_snapshot" ] || [ -n "$(find "$root/bench/fuzz/item_snapshot_fuzz.cpp" "${sources[@]}" "$root"/archive/source/*.h -newer "$out/fuzz_snapshot")" ]; then
  echo "compiling the snapshot parser with sanitisers..."
  clang++ "${flags[@]}" -fsanitize=fuzzer "$root/bench/fuzz/item_snapshot_fuzz.cpp" "${sources[@]}" -lz -ldl \
    -o "$out/fuzz_snapshot"
fi
fixtures=$(sed -n 's/^TAMBERLYN_FIXTURE_DIR:PATH=//p' "$root/build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$fixtures" ] || fixtures=$(cd "$root/.." && pwd)/shared/fixtures/pst
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Seeds are written once, into an empty corpus.
if [ -z "$(ls -A "$out/corpus/snapshot")" ]; then
  export SNAPSHOT_SEEDS=$out/corpus/snapshot SNAPSHOT_FIXTURES=$fixtures
fi
cd "$out"
"$out/fuzz_snapshot" "$out/corpus/snapshot" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
  -max_len=65536 -detect_leaks=1 -artifact_prefix="$out/crashes/snapshot/" -print_final_stats=1 \
  >"$out/snapshot.log" 2>&1 || true
execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/snapshot.log" | grep -o '[0-9]*$' | awk '{ n += $1 } END { print n + 0 }')
crashes=$(find "$out/crashes/snapshot" -type f ! -name 'slow-unit-*' | wc -l)
corpus=$(find "$out/corpus/snapshot" -type f | wc -l)
echo "snapshot: $execs runs in ${seconds}s, corpus $corpus inputs, $crashes findings"
