#!/usr/bin/env bash
# Fuzzes our PST reader for a bounded time (libFuzzer with address and
# undefined-behaviour sanitisers), seeded with the PST fixtures. Not part of
# the tests or CI.
#
#   bench/fuzz_pst.sh [seconds (default 60)]
#
# Work lands in build-fuzz/: the corpus grows in corpus/pst, anything found
# in crashes/pst.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build-fuzz
seconds=${1:-60}
mkdir -p "$out/corpus/pst" "$out/crashes/pst"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -I"$root" -rdynamic)
sources=("$root"/archive/reader/pff_model.cpp "$root"/archive/reader/pff_exports.cpp
         "$root"/archive/reader/tests/pff_dump.cpp
         "$root"/pstformat/ndb/{crc,permute,header,file_io,ndb_reader}.cpp)
echo "compiling the reader with sanitisers..."
clang++ "${flags[@]}" -fsanitize=fuzzer "$root/bench/fuzz/pst_fuzz.cpp" "${sources[@]}" -ldl -o "$out/fuzz_pst"
# The fixtures folder the build was configured with, else its default.
seeds=$(sed -n 's/^TAMBERLYN_FIXTURE_DIR:PATH=//p' "$root/build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$seeds" ] || seeds=$(cd "$root/.." && pwd)/shared/fixtures/pst
"$out/fuzz_pst" "$out/corpus/pst" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=4194304 -artifact_prefix="$out/crashes/pst/" -print_final_stats=1 >"$out/pst.log" 2>&1 || true
execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/pst.log" | grep -o '[0-9]*$' || echo 0)
crashes=$(find "$out/crashes/pst" -type f | wc -l)
echo "pst: ${execs:-0} runs, $crashes findings"
