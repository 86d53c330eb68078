#!/usr/bin/env bash
# The look-up of archives, whose members are read as the bytes they hold, against the
# archiver's own test of them.
#   bench/archive_lookup_bench.sh BUILD_DIR [PAIRS]
# BUILD_DIR holds bench/qat-add-bench and bin/qatsm (a Release build). The 2,000 ZIPs of
# the bench tree (20 folders; three members each, of which the add keeps two, the
# description file aside), added and compiled, are looked up ("qatsm -K -R") against
# "unzip -tqq" of each in turn (goal <= 1.2), paired: runs alternated, PAIRS pairs (11 by
# default), medians; the files stay in the page cache.
set -euo pipefail
build=$(cd "$1" && pwd)
pairs=${2:-11}
qatsm=$build/bin/qatsm
command -v unzip >/dev/null || { echo "unzip is not installed" >&2; exit 1; }
source "$(dirname "$0")/bench_lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/qat-archive-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QAT_DRIVES="C=$work" QAT_CACHE=0
cd "$work"
"$build/bench/qat-add-bench" tree files
find files -type f ! -name '*.zip' -delete
"$build/bench/qat-add-bench" config QAT.CFG 'C:\DATABASE.DB'
"$qatsm" '-CC:\QAT.CFG' '-AC:\FILES\' -R -T0 -Q -+ >/dev/null 2>&1
"$qatsm" '-CC:\QAT.CFG' -S -T0 -Q -+ >/dev/null 2>&1
cat files/*/* >/dev/null

look_up() { "$qatsm" '-CC:\QAT.CFG' '-KC:\FILES\' -R -+; }
unzip_each() { for zip in files/*/*.zip; do unzip -tqq "$zip"; done; }
zips=$(find files -name '*.zip' | wc -l)
known=$(look_up 2>/dev/null | grep -c '^known ' || true)
((known >= 2 * zips)) || { echo "the look-up found only $known members of $zips ZIPs" >&2; exit 1; }
echo "== $zips ZIPs, medians of $pairs pairs"
report_paired "qatsm -K -R of the ZIPs" "unzip -tqq of each" 1.2 "$(paired : "$pairs" look_up unzip_each)"
