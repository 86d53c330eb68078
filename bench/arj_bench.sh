#!/usr/bin/env bash
# The in-process read of a packed ARJ against arj's own test of it.
#   bench/arj_bench.sh BUILD_DIR [WORK_DIR] [PAIRS]
# BUILD_DIR holds bench/qat-make-db, bench/qat-add-bench and bin/qatsm (a Release build).
# A 100 MB file of numbered text lines, packed with "arj a -m1": "qatsm -K" of it (its
# member decoded in the confined child and fingerprinted, then looked up in 1,000
# compiled records) against "arj t" of it (decoded and its CRC checked), in paired
# timings, PAIRS pairs (7 by default), the archive in the page cache. No goal: the
# figure tells what the decoder costs against arj's.
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-}
pairs=${3:-7}
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/qat-arj-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
qatsm=$build/bin/qatsm
tool=$build/bench/qat-add-bench

source "$(dirname "$0")/bench_lib.sh"

board=$work/board
mkdir -p "$board"
"$tool" config "$board/QAT.CFG" 'C:\DATABASE.DB'
"$build/bench/qat-make-db" "$board/DATABASE.DB" "$board/DATABASE.IDX" 1000
awk 'BEGIN { for (n = 1; size < 100000000; ++n) {
  line = "line " n " of the upload, " (n * 7919) % 1000 " and more"; print line; size += length(line) + 1 } }' \
  >"$board/BIG.DAT"
truncate -s 100000000 "$board/BIG.DAT"
(cd "$board" && arj a -y -m1 BIG.ARJ BIG.DAT >/dev/null)
rm "$board/BIG.DAT"
cat "$board/BIG.ARJ" >/dev/null
look_up() { QAT_DRIVES="C=$board" "$qatsm" '-CC:\QAT.CFG' '-KC:\BIG.ARJ' -+; }
arj_test() { arj t "$board/BIG.ARJ"; }
[[ $(look_up 2>/dev/null || true) =~ ^new\ [0-9A-F]{8}\ 100000000\ C:.BIG.ARJ:BIG.DAT$ ]] ||
  { echo "the look-up did not read the member" >&2; exit 1; }
[[ $(arj_test) == *OK* ]] || { echo "arj t did not pass" >&2; exit 1; }
echo "== a 100 MB member packed with arj -m1 ($(stat -c %s "$board/BIG.ARJ") bytes)"
report_paired "qatsm -K of the ARJ" "arj t" - "$(paired : "$pairs" look_up arj_test)"
