#!/usr/bin/env bash
# Adding a file area to the duplication database against rhash on the same tree.
#   bench/add_bench.sh BUILD_DIR [WORK_DIR]
# BUILD_DIR holds bench/qat-add-bench and bin/qatsm (a Release build). The file
# area: 20 directories of 1000 files, lower-case names, 100 bytes to 512 KiB,
# one file in ten a ZIP archive. Timed: "qatsm -A<area> -R" (or, while qatsm
# cannot run -A yet, the same add_to_database call through qat-add-bench)
# against "rhash --crc32 -r", best of five, the tree in the page cache.
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-}
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/qat-add-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
tool=$build/bench/qat-add-bench
qatsm=$build/bin/qatsm

best_of() {
  local n=$1 best=""
  shift
  for ((i = 0; i < n; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    best=$(awk -v t=$(((end - start) / 1000)) -v b="$best" 'BEGIN { t /= 1e6; print (b == "" || t < b) ? t : b }')
  done
  echo "$best"
}
report() {
  awk -v n="$1" -v t="$2" -v pn="$3" -v pt="$4" -v goal="$5" 'BEGIN {
    r = t / pt
    printf "%-44s %8.3f s  vs %-22s %8.3f s  ratio %5.2f  (goal <= %s: %s)\n", n, t, pn, pt, r, goal, (r <= goal) ? "met" : "MISSED"
  }'
}

echo "== adding a file area of 20,000 files (-A -R)"
export QAT_DRIVES="C=$work"
mkdir -p "$work/files"
"$tool" tree "$work/files"
"$tool" config "$work/QAT.CFG" 'C:\DATABASE.DB'
cat "$work"/files/*/* >/dev/null

# Each run starts from an empty database.
qatsm_add() { rm -f "$work/DATABASE.DB"; "$qatsm" '-CC:\QAT.CFG' '-AC:\FILES\' -R -T0 -Q -+; }
tool_add() { rm -f "$work/DATABASE.DB"; "$tool" add 'C:\FILES\' 'C:\DATABASE.DB'; }
# 20,000 files: 18,000 plain ones and 2,000 archives of two recorded members.
records() { echo $((($(stat -c %s "$work/DATABASE.DB" 2>/dev/null || echo 4) - 4) / 10)); }

name="add_to_database (qatsm -A -R)"
run=qatsm_add
(cd "$work" && qatsm_add >/dev/null 2>&1) || true
if (($(records) < 21000)); then
  name="add_to_database (qat-add-bench)"
  run=tool_add
  (cd "$work" && tool_add >/dev/null 2>&1)
  (($(records) >= 21000)) || { echo "the adding run recorded only $(records) files" >&2; exit 1; }
fi
t_add=$(cd "$work" && best_of 5 $run)
t_rhash=$(best_of 5 rhash --crc32 -r "$work/files")
report "$name" "$t_add" "rhash --crc32 -r" "$t_rhash" 1.0
