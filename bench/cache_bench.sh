#!/usr/bin/env bash
# The fingerprint cache: a look-up (-K -R) and a duplicate report (-D -R) of a plain file
# area, run first (no cache) and again (the area unchanged since), against a bare walk of
# the tree (find -printf '%s %T@\n', which reads no file either) and against rmlint with
# its extended-attribute cache (--xattr), whose repeated run is the peer of ours.
#   bench/cache_bench.sh BUILD_DIR [FOLDERS] [LARGEST] [PAIRS] [WORK_DIR]
# BUILD_DIR holds bin/qatsm and bench/qat-add-bench (a Release build). The area: FOLDERS
# folders (20 by default) of 1000 plain files, 100 bytes to LARGEST bytes (32768), one file
# in 25 a copy of another, in the page cache. rmlint gets a copy of the area of its own, as
# its cache writes attributes, which moves each file's change time. Each line: medians of
# PAIRS (11) pairs, run in turn.
set -euo pipefail
build=$(cd "$1" && pwd)
folders=${2:-20}
largest=${3:-32768}
pairs=${4:-11}
work=${5:-}
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/qat-cache-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
qatsm=$build/bin/qatsm
source "$(dirname "$0")/bench_lib.sh"

export QAT_DRIVES="C=$work"
mkdir -p "$work/files"
plain_tree "$work/files" "$folders" "$largest"
cp -a "$work/files" "$work/peer"
"$build/bench/qat-add-bench" config "$work/QAT.CFG" 'C:\DATABASE.DB'
printf 'DB02' >"$work/DATABASE.DB"
(cd "$work" && "$qatsm" '-CC:\QAT.CFG' -S -T0 -Q -+ >/dev/null 2>&1) || true
find "$work/files" "$work/peer" -type f -exec cat {} + >/dev/null
# Files changed within two seconds of a run are read again by the next one.
sleep 3

cache=$work/QATDB.FPC
look_up() { "$qatsm" '-CC:\QAT.CFG' '-KC:\FILES\' -R -+; }
report() { "$qatsm" '-CC:\QAT.CFG' '-DC:\FILES\' -R -+; }
uncached_look_up() { QAT_CACHE=0 look_up; }
uncached_report() { QAT_CACHE=0 report; }
find_walk() { find "$work/files" -printf '%s %T@\n'; }
rmlint_run() { rmlint -T df -o fdupes "$@" "$work/peer"; }
rmlint_cached() { rmlint_run --xattr; }
no_cache() { rm -f "$cache"; }

# Both runs give the same lines as a run without the cache.
cd "$work"
no_cache
for run in report report look_up; do
  "uncached_$run" >uncached.txt 2>/dev/null || true
  "$run" >cached.txt 2>/dev/null || true
  cmp -s uncached.txt cached.txt || { echo "$run gives other lines with the cache" >&2; exit 1; }
done
rmlint_cached >/dev/null 2>&1

echo "== $((folders * 1000)) plain files of 100 to $largest bytes, medians of $pairs pairs"
report_paired "-K -R, repeated (cache)" "find -printf" 1.5 "$(paired : "$pairs" look_up find_walk)"
report_paired "-D -R, repeated (cache)" "find -printf" 1.5 "$(paired : "$pairs" report find_walk)"
report_paired "-D -R, repeated (cache)" "rmlint --xattr, repeated" - \
  "$(paired : "$pairs" report rmlint_cached)"
report_paired "rmlint --xattr, repeated" "find -printf" - \
  "$(paired : "$pairs" rmlint_cached find_walk)"
report_paired "-K -R, first (makes the cache)" "-K -R, QAT_CACHE=0" - \
  "$(paired no_cache "$pairs" look_up uncached_look_up)"
report_paired "-D -R, first (makes the cache)" "-D -R, QAT_CACHE=0" - \
  "$(paired no_cache "$pairs" report uncached_report)"
report_paired "-D -R, first (makes the cache)" "rmlint, no cache" - \
  "$(paired no_cache "$pairs" report rmlint_run)"
