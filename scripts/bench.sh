#!/usr/bin/env bash
# Times QAT against peer tools in one run on this machine and prints ratios.
#   scripts/bench.sh [BUILD_DIR]     (default build-bench; built first, Release)
# Each figure is the best of five runs of the whole process, with the files in the page cache.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQAT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qat-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source bench/bench_lib.sh
cat_file() { cat "$1" >/dev/null; }

echo "== CRC-32 of a cached 512 MiB file"
big=$work/big.bin
head -c $((512 << 20)) /dev/urandom >"$big"
cat_file "$big"
t_cat=$(best_of 5 cat_file "$big")
t_qat=$(best_of 5 "$build/bench/qat-crc32" "$big")
t_7z=$(best_of 5 7z h -scrcCRC32 "$big")
report "file_crc32 (qat-crc32)" "$t_qat" "cat" "$t_cat" 1.5
report "file_crc32 (qat-crc32)" "$t_qat" "7z h -scrcCRC32" "$t_7z" 0.5

bench/inspect_bench.sh "$build" "$work/inspect"
bench/add_bench.sh "$build" "$work/add"
bench/lookup_bench.sh "$build" "$work/lookup"
bench/dup_bench.sh "$build" "$work/dup"
bench/cache_bench.sh "$build" 20 32768 11 "$work/cache"
bench/arj_bench.sh "$build" "$work/arj"

# Past 6,000,000 records the disk sort takes more merge passes; the time per
# n log2 n stays level and the peak memory stays a few MB. The 30,000,000-record
# run needs about 2 GB in the temporary folder.
for records in 6000000 10000000 30000000; do
  echo "== compiling a database of $records records (10% duplicates)"
  "$build/bench/compile_bench" "$records"
done

echo "== CRC-32 kernel on 64 KiB blocks against ISA-L called directly"
# Median bytes per second of five repetitions of each.
speed() {
  "$build/bench/crc32_bench" --benchmark_filter="^$1/65536\$" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, -v name="\"$1/65536_median\"" '$1 == name { print $6 }'
}
awk -v ours="$(speed BM_Crc32Update)" -v isal="$(speed BM_IsalDirect)" 'BEGIN {
  r = ours / isal
  printf "%-44s %8.2f GB/s vs %-22s %8.2f GB/s  ratio %5.2f  (goal >= 0.8: %s)\n", "crc32_update", ours / 1e9, "crc32_gzip_refl", isal / 1e9, r, (r >= 0.8) ? "met" : "MISSED"
}'

echo "== kernels (Google Benchmark)"
for kernel in crc32_bench platform_bench; do
  "$build/bench/$kernel" --benchmark_min_time=0.2 2>/dev/null | grep -E '^BM_'
done
