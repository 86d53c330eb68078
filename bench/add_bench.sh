#!/usr/bin/env bash
# Adding a file area to the duplication database against its floor and against rhash
# and 7z on the same tree.
#   bench/add_bench.sh BUILD_DIR [WORK_DIR]
# BUILD_DIR holds bench/qat-add-bench, bench/qat-bare-walk and bin/qatsm (a Release
# build). The file area: 20 directories of 1000 files, lower-case names, 100 bytes to
# 112 KiB (16 KiB on average), one file in ten a ZIP archive. Timed: "qatsm -A<area> -R"
# with default settings against its floor, "qat-bare-walk <area> THREADS", which opens,
# reads whole and CRCs every file and does nothing else, on one thread a core (median of
# nine pairs, the tree in the page cache), and that floor opening each file as the add
# does (--dos-open) against the bare one; then against "rhash --crc32 -r" and
# "7z h -scrcCRC32 -r" on one thread and on one per core (QAT_THREADS), best of five.
# Run as root, it also times the add with the page cache dropped before each run against
# the floor on 32 threads (as many reads in flight as a disk takes) and against rhash.
# Then the lookup of the same area "qatsm -K<area> -R" in the compiled database against
# the add itself (median of nine pairs, the tree in the page cache again). Last, with two folders copied into the area, the duplicate report
# "qatsm -D<area> -R" against the lookup.
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-}
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/qat-add-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
tool=$build/bench/qat-add-bench
floor=$build/bench/qat-bare-walk
qatsm=$build/bin/qatsm

source "$(dirname "$0")/bench_lib.sh"

echo "== adding a file area of 20,000 files (-A -R)"
export QAT_DRIVES="C=$work"
mkdir -p "$work/files"
"$tool" tree "$work/files"
"$tool" config "$work/QAT.CFG" 'C:\DATABASE.DB'
cat "$work"/files/*/* >/dev/null

# Each run starts from an empty database.
qatsm_add() { rm -f "$work/DATABASE.DB"; "$qatsm" '-CC:\QAT.CFG' '-AC:\FILES\' -R -T0 -Q -+; }
# 20,000 files: 18,000 plain ones and 2,000 archives of two recorded members.
records() { echo $((($(stat -c %s "$work/DATABASE.DB" 2>/dev/null || echo 4) - 4) / 10)); }

cores=$(nproc)
floor_walk() { "$floor" "$work/files" "$cores"; }
floor_walk_deep() { "$floor" "$work/files" 32; }
floor_walk_dos_open() { "$floor" "$work/files" "$cores" --dos-open; }
rhash_walk() { rhash --crc32 -r "$work/files"; }

(cd "$work" && qatsm_add >/dev/null 2>&1)
(($(records) >= 21000)) || { echo "the adding run recorded only $(records) files" >&2; exit 1; }
report_paired "qatsm -A -R" "qat-bare-walk, $cores threads" 1.2 \
  "$(cd "$work" && paired : 9 qatsm_add floor_walk)"
# How much of that is the open the add must make: the same floor opening each file with
# the DOS sharing (a look at the file and the locks that deny all others).
report_paired "qat-bare-walk --dos-open" "qat-bare-walk, $cores threads" - \
  "$(cd "$work" && paired : 9 floor_walk_dos_open floor_walk)"
t_add=$(cd "$work" && best_of 5 qatsm_add)
t_rhash=$(best_of 5 rhash_walk)
t_7z=$(best_of 5 7z h -scrcCRC32 -r "$work/files")
report "qatsm -A -R" "$t_add" "rhash --crc32 -r" "$t_rhash" 0.3
report "qatsm -A -R" "$t_add" "7z h -scrcCRC32 -r" "$t_7z" 0.5
for threads in 1 "$cores"; do
  t_threads=$(cd "$work" && export QAT_THREADS=$threads && best_of 5 qatsm_add)
  report "qatsm -A -R, QAT_THREADS=$threads" "$t_threads" "7z h -scrcCRC32 -r" "$t_7z" 0.5
done

if [[ -w /proc/sys/vm/drop_caches ]]; then
  echo "== the same add with the page cache dropped before each run"
  report_paired "qatsm -A -R, cold" "qat-bare-walk, 32 threads" 1.3 \
    "$(cd "$work" && paired drop_page_cache 5 qatsm_add floor_walk_deep)"
  report_paired "qatsm -A -R, cold" "rhash --crc32 -r" 0.7 \
    "$(cd "$work" && paired drop_page_cache 3 qatsm_add rhash_walk)"
fi

echo "== looking the same area up in the compiled database (-K -R)"
# The database the lookup reads is compiled once; the add it is paired with writes its own.
(cd "$work" && qatsm_add >/dev/null 2>&1 && "$qatsm" '-CC:\QAT.CFG' -S -T0 -Q -+ >/dev/null 2>&1)
"$tool" config "$work/ADD.CFG" 'C:\ADDED.DB'
qatsm_add_aside() { rm -f "$work/ADDED.DB"; "$qatsm" '-CC:\ADD.CFG' '-AC:\FILES\' -R -T0 -Q -+; }
qatsm_lookup() { "$qatsm" '-CC:\QAT.CFG' '-KC:\FILES\' -R -+; }
known=$(cd "$work" && qatsm_lookup 2>/dev/null | grep -c '^known ' || true)
((known >= 21000)) || { echo "the lookup found only $known of the added files" >&2; exit 1; }
cat "$work"/files/*/* >/dev/null
report_paired "qatsm -K -R" "qatsm -A -R" 1.0 \
  "$(cd "$work" && paired : 9 qatsm_lookup qatsm_add_aside)"

echo "== reporting duplicate content of the same area with two folders copied in (-D -R)"
cp -r "$work/files/area0" "$work/files/copy0"
cp -r "$work/files/area1" "$work/files/copy1"
qatsm_duplicates() { "$qatsm" '-CC:\QAT.CFG' '-DC:\FILES\' -R -+; }
groups=$(cd "$work" && qatsm_duplicates 2>/dev/null | grep -c '^covered ' || true)
((groups >= 200)) || { echo "the report found only $groups archives covered" >&2; exit 1; }
t_duplicates=$(cd "$work" && best_of 5 qatsm_duplicates)
t_lookup=$(cd "$work" && best_of 5 qatsm_lookup)
report "qatsm -D -R" "$t_duplicates" "qatsm -K -R" "$t_lookup" 1.2
