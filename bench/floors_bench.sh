#!/usr/bin/env bash
# The runs against their floors, for one build or for two side by side (the work tree's
# and an earlier one's), on the same trees in one run, so that a before and after table
# comes from the same machine and load.
#   bench/floors_bench.sh BUILD_DIR [OLD_BUILD_DIR] [PAIRS]
# Each BUILD_DIR holds bin/qatsm, bench/qat-add-bench and bench/qat-bare-walk (Release).
# Timed in the page cache, each line the medians of PAIRS (11) pairs run in turn:
#   "qatsm -A -R" of bench/add_bench.sh's area (20,000 files, one in ten a ZIP) against
#   "qat-bare-walk" on one thread a core (open, read whole, CRC);
#   on bench/cache_bench.sh's plain area (20,000 files of 100 B to 32 KiB), "-K -R" and
#   "-D -R" repeated (the fingerprint cache made by the run before) against
#   "find -printf '%s %T@\n'", and "-D -R" with QAT_CACHE=0 against its rule's floor
#   "qat-bare-walk --by-size" on one thread a core.
set -euo pipefail
new=$(cd "$1" && pwd)
old=${2:+$(cd "$2" && pwd)}
pairs=${3:-11}
work=$(mktemp -d "${TMPDIR:-/tmp}/qat-floors-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/bench_lib.sh"
cores=$(nproc)

mkdir -p "$work/add/files" "$work/plain/files"
"$new/bench/qat-add-bench" tree "$work/add/files"
plain_tree "$work/plain/files" 20 32768
for area in add plain; do
  "$new/bench/qat-add-bench" config "$work/$area/QAT.CFG" 'C:\DATABASE.DB'
done
printf 'DB02' >"$work/plain/DATABASE.DB"
(cd "$work/plain" && QAT_DRIVES="C=$work/plain" "$new/bin/qatsm" '-CC:\QAT.CFG' -S -T0 -Q -+ \
  >/dev/null 2>&1) || true
find "$work" -type f -exec cat {} + >/dev/null
# Files changed within two seconds of a run are read again by the next one.
sleep 3

# The runs of one build ($build).
add() {
  rm -f "$work/add/DATABASE.DB"
  (cd "$work/add" && QAT_DRIVES="C=$work/add" "$build/bin/qatsm" '-CC:\QAT.CFG' '-AC:\FILES\' \
    -R -T0 -Q -+)
}
plain() { (cd "$work/plain" && QAT_DRIVES="C=$work/plain" "$build/bin/qatsm" '-CC:\QAT.CFG' "$@" -R -+); }
look_up() { plain '-KC:\FILES\'; }
report() { plain '-DC:\FILES\'; }
uncached_report() { QAT_CACHE=0 report; }
bare_walk() { "$build/bench/qat-bare-walk" "$work/add/files" "$cores"; }
by_size() { "$build/bench/qat-bare-walk" "$work/plain/files" "$cores" --by-size; }
find_walk() { find "$work/plain/files" -printf '%s %T@\n'; }

# figures NAME: every ratio of one build.
figures() {
  build=$1
  rm -f "$work/plain/QATDB.FPC"
  look_up >/dev/null 2>&1 || true
  report >/dev/null 2>&1 || true
  echo "== $2 ($(uptime | sed 's/.*load/load/'))"
  report_paired "-A -R, warm" "qat-bare-walk, $cores threads" 1.4 \
    "$(paired : "$pairs" add bare_walk)"
  report_paired "-K -R, repeated (cache)" "find -printf" 1.5 \
    "$(paired : "$pairs" look_up find_walk)"
  report_paired "-D -R, repeated (cache)" "find -printf" 1.5 \
    "$(paired : "$pairs" report find_walk)"
  report_paired "-D -R, QAT_CACHE=0" "qat-bare-walk --by-size" 1.2 \
    "$(paired : "$pairs" uncached_report by_size)"
}

echo "== medians of $pairs pairs, $cores cores, the trees in the page cache"
figures "$new" "new: $new"
if [[ -n $old ]]; then figures "$old" "old: $old"; fi
