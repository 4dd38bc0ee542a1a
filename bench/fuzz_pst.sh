#!/usr/bin/env bash
# Fuzzes our PST reader for a bounded time (libFuzzer with the address,
# undefined-behaviour and leak sanitisers), seeded with the PST fixtures. Not
# part of the tests or CI.
#
#   bench/fuzz_pst.sh [seconds (default 60)] [jobs (default 1)]
#
# Work lands in build-fuzz/: the corpus grows in corpus/pst, anything found
# (crash, leak, undefined behaviour, time-out, out-of-memory) in crashes/pst.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build-fuzz
seconds=${1:-60}
jobs=${2:-1}
mkdir -p "$out/corpus/pst" "$out/crashes/pst"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$root" -rdynamic)
sources=("$root"/archive/source/native_source.cpp "$root"/archive/source/source_text.cpp
         "$root"/archive/source/tests/source_dump.cpp
         "$root"/pstformat/ndb/{crc,permute,header,file_io,block_table,ndb_reader}.cpp
         "$root"/pstformat/ltp/{property_types,heap_reader,subnode_values,value_loader,property_reader,table_reader}.cpp
         "$root"/pstformat/messaging/{name_entries,store_reader,message_parts_reader}.cpp)
# Built again only when a source changed since the last build.
if [ ! -x "$out/fuzz_pst" ] || [ -n "$(find "$root/bench/fuzz/pst_fuzz.cpp" "${sources[@]}" "$root"/archive/source/*.h "$root"/archive/source/tests/*.h "$root"/pstformat/ndb/*.h "$root"/pstformat/ltp/*.h "$root"/pstformat/messaging/*.h -newer "$out/fuzz_pst")" ]; then
  echo "compiling the reader with sanitisers..."
  clang++ "${flags[@]}" -fsanitize=fuzzer "$root/bench/fuzz/pst_fuzz.cpp" "${sources[@]}" -lz -ldl -o "$out/fuzz_pst"
fi
# The fixtures folder the build was configured with, else its default.
seeds=$(sed -n 's/^TAMBERLYN_FIXTURE_DIR:PATH=//p' "$root/build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$seeds" ] || seeds=$(cd "$root/.." && pwd)/shared/fixtures/pst
[ -d "$seeds" ] || { echo "no PST fixtures in $seeds" >&2; exit 1; }
# Leaks are looked for after every input. An input still running after a
# minute counts as a hang (a shared machine under load stalls for seconds).
# Workers (jobs > 1) each log to fuzz-N.log in the current folder, so they
# run from build-fuzz/.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$out"
rm -f "$out"/fuzz-*.log
"$out/fuzz_pst" "$out/corpus/pst" "$seeds" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
  -max_len=4194304 -detect_leaks=1 -jobs="$jobs" -workers="$jobs" -artifact_prefix="$out/crashes/pst/" \
  -print_final_stats=1 >"$out/pst.log" 2>&1 || true
logs=("$out/pst.log")
if [ "$jobs" -gt 1 ]; then logs=("$out"/fuzz-*.log); fi
execs=$(cat "${logs[@]}" | grep -o 'stat::number_of_executed_units: *[0-9]*' | grep -o '[0-9]*$' |
        awk '{ n += $1 } END { print n + 0 }')
# Slow units are inputs that took over ten seconds: noted, not findings.
crashes=$(find "$out/crashes/pst" -type f ! -name 'slow-unit-*' | wc -l)
slow=$(find "$out/crashes/pst" -type f -name 'slow-unit-*' | wc -l)
corpus=$(find "$out/corpus/pst" -type f | wc -l)
echo "pst: $execs runs in ${seconds}s x $jobs, corpus $corpus inputs, $crashes findings, $slow slow units"
