#!/usr/bin/env bash
# The duplicate report of large files against rmlint: 200 files of 64 MiB, half of them
# copies of the other half, with the page cache dropped before each run (root only).
#   bench/dup_large_bench.sh BUILD_DIR [WORK_DIR] [PAIRS]
# BUILD_DIR holds bench/qat-add-bench and bin/qatsm (a Release build). Timed, in turn,
# PAIRS times (3 by default): "qatsm -D<area> -R" against "rmlint" (its default hash
# comparison, no output files); the medians and the median of the pairs' ratios (goal
# <= 0.8), then the bytes each read from the disk (File system inputs of /usr/bin/time, in
# 512-byte blocks; goal: no more than rmlint's).
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-}
pairs=${3:-3}
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/qat-dup-large-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
[[ -w /proc/sys/vm/drop_caches ]] || { echo "dropping the page cache needs root" >&2; exit 1; }
source "$(dirname "$0")/bench_lib.sh"

echo "== the duplicate report of 200 files of 64 MiB, half of them copies, cold (-D -R)"
export QAT_DRIVES="C=$work"
mkdir -p "$work/files/new" "$work/files/old"
for ((i = 0; i < 100; i++)); do
  head -c $((64 << 20)) /dev/urandom >"$work/files/old/f$i.dat"
  cp "$work/files/old/f$i.dat" "$work/files/new/f$i.dat"
done
"$build/bench/qat-add-bench" config "$work/QAT.CFG" 'C:\DATABASE.DB'

qatsm_report() { "$build/bin/qatsm" '-CC:\QAT.CFG' '-DC:\FILES\' -R -+; }
rmlint_report() { rmlint -o json:/dev/null "$work/files"; }
groups=$(cd "$work" && qatsm_report 2>/dev/null | grep -c '^keep ' || true)
((groups == 100)) || { echo "the report found $groups groups, not 100" >&2; exit 1; }

report_paired "qatsm -D -R, cold (64 MiB files)" "rmlint" 0.8 \
  "$(cd "$work" && paired drop_page_cache "$pairs" qatsm_report rmlint_report)"
# blocks_read CMD...: the 512-byte blocks CMD read from the disk, the cache dropped first.
blocks_read() {
  drop_page_cache
  /usr/bin/time -f '%I' -o "$work/blocks" "$@" >/dev/null 2>&1
  tail -n 1 "$work/blocks"  # after a line on an exit status other than 0
}
qatsm_blocks=$(cd "$work" && blocks_read "$build/bin/qatsm" '-CC:\QAT.CFG' '-DC:\FILES\' -R -+)
rmlint_blocks=$(blocks_read rmlint -o json:/dev/null "$work/files")
awk -v q="$qatsm_blocks" -v r="$rmlint_blocks" 'BEGIN {
  printf "%-44s %8.2f GB  vs %-22s %8.2f GB  ratio %5.2f  (goal <= 1: %s)\n", "bytes read, qatsm -D -R",
    q * 512 / 1e9, "rmlint", r * 512 / 1e9, q / r, q <= r ? "met" : "MISSED"
}'
