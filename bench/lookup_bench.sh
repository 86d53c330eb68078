#!/usr/bin/env bash
# The look-up (-K) against its floors: a look-up whose cost does not grow with the database.
#   bench/lookup_bench.sh BUILD_DIR [WORK_DIR] [ROUNDS]
# BUILD_DIR holds bench/qat-make-db, bench/qat-add-bench and bin/qatsm (a Release build).
#  1. "qatsm -K" of one upload against a compiled database of 30,000,000 records, against
#     the same look-up in one of 1,000 records (goal <= 2).
#  2. "qatsm -K -R" of a file area of 5,000 files against 2,000,000 compiled records,
#     against "qatsm -A -R" of the same area into an empty database (goal <= 1).
# Both databases are written as a compile leaves them: records, index and block sums.
# The commands take turns, ROUNDS times (5 by default), and each figure is its shortest
# run; the files stay in the page cache. The validation of the whole database is
# bench/inspect_bench.sh's.
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-}
rounds=${3:-5}
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/qat-lookup-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
qatsm=$build/bin/qatsm
tool=$build/bench/qat-add-bench

source "$(dirname "$0")/bench_lib.sh"

echo "== one upload looked up in 30,000,000 records and in 1,000 (-K)"
for size in 30000000 1000; do
  mkdir -p "$work/db$size"
  "$tool" config "$work/db$size/QAT.CFG" 'C:\DATABASE.DB'
  "$build/bench/qat-make-db" "$work/db$size/DATABASE.DB" "$work/db$size/DATABASE.IDX" "$size"
  head -c 50000 /dev/urandom >"$work/db$size/UPLOAD.ZIP"
  cat "$work/db$size"/* >/dev/null
done
look_up_one() { QAT_DRIVES="C=$work/db$1" "$qatsm" '-CC:\QAT.CFG' '-KC:\UPLOAD.ZIP' -+; }
look_up_large() { look_up_one 30000000; }
look_up_small() { look_up_one 1000; }
look_up_large 2>/dev/null | grep -q '^new ' || { echo "the look-up wrote no line" >&2; exit 1; }
read -r t_large t_small < <(take_turns "$rounds" look_up_large look_up_small)
report "qatsm -K, 30,000,000 records" "$t_large" "qatsm -K, 1,000 records" "$t_small" 2.0

echo "== a file area of 5,000 files looked up in 2,000,000 records (-K -R) and added (-A -R)"
area=$work/area
mkdir -p "$area/files"
"$tool" tree "$area/files"
for ((dir = 5; dir < 20; dir++)); do rm -rf "$area/files/area$dir"; done
"$tool" config "$area/QAT.CFG" 'C:\DATABASE.DB'
"$tool" config "$area/ADD.CFG" 'C:\ADD.DB'
"$build/bench/qat-make-db" "$area/DATABASE.DB" "$area/DATABASE.IDX" 2000000
export QAT_DRIVES="C=$area"
cd "$area"
"$qatsm" '-CC:\QAT.CFG' '-AC:\FILES\' -R -T0 -Q -+ >/dev/null 2>&1
"$qatsm" '-CC:\QAT.CFG' -S -T0 -Q -+ >/dev/null 2>&1
cat DATABASE.DB files/*/* >/dev/null
look_up_area() { "$qatsm" '-CC:\QAT.CFG' '-KC:\FILES\' -R -+; }
add_area() { rm -f ADD.DB; "$qatsm" '-CC:\ADD.CFG' '-AC:\FILES\' -R -T0 -Q -+; }
known=$(look_up_area 2>/dev/null | grep -c '^known ' || true)
((known >= 5000)) || { echo "the look-up found only $known of the added files" >&2; exit 1; }
read -r t_look_up t_add < <(take_turns "$rounds" look_up_area add_area)
report "qatsm -K -R, 2,000,000 records" "$t_look_up" "qatsm -A -R" "$t_add" 1.0
