#!/usr/bin/env bash
# The duplicate report of a plain file area against jdupes, the duplicate finder Debian
# ships, on the same tree; and of an area of archives against -K's walk of it.
#   bench/dup_bench.sh BUILD_DIR [WORK_DIR]
# BUILD_DIR holds bench/qat-add-bench, bench/qat-bare-walk and bin/qatsm (a Release
# build). The file area: 20 directories of 1000 plain files, 100 bytes to 32 KiB, one file
# in 25 a copy of another. Timed, the tree in the page cache: "qatsm -D<area> -R" against
# "jdupes -r" (which reads only files whose size another shares, 4 KiB of each first, and
# compares those alike byte for byte), median of nine pairs; and in the same way the floor
# of that rule, "qat-bare-walk --by-size" on every core (a look at each file, the first
# 4 KiB of those of a shared size, whole those whose heads match; no comparison). Then 1000 ZIP archives of five members (one in ten a copy of
# another's): "qatsm -D<area> -R" against "qatsm -K<area> -R", which reads the same
# headers and looks each fingerprint up in a database of them all.
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-}
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/qat-dup-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
tool=$build/bench/qat-add-bench
qatsm=$build/bin/qatsm

source "$(dirname "$0")/bench_lib.sh"

echo "== the duplicate report of 20,000 plain files (-D -R) against jdupes -r"
export QAT_DRIVES="C=$work"
mkdir -p "$work/files"
plain_tree "$work/files" 20 32768
"$tool" config "$work/QAT.CFG" 'C:\DATABASE.DB'
cat "$work"/files/*/* >/dev/null

qatsm_report() { "$qatsm" '-CC:\QAT.CFG' '-DC:\FILES\' -R -+; }
jdupes_report() { jdupes -r -q "$work/files"; }

groups=$(cd "$work" && qatsm_report 2>/dev/null | grep -c '^keep ' || true)
((groups > 0)) || { echo "the report found no duplicates" >&2; exit 1; }
report_paired "qatsm -D -R (plain files)" "jdupes -r" 0.5 \
  "$(cd "$work" && paired : 9 qatsm_report jdupes_report)"
floor_report() { "$build/bench/qat-bare-walk" "$work/files" "$(nproc)" --by-size >/dev/null; }
report_paired "floor: look, heads, whole" "jdupes -r" - \
  "$(cd "$work" && paired : 9 floor_report jdupes_report)"

echo "== the duplicate report of 1000 ZIP archives (-D -R) against the lookup (-K -R)"
export QAT_DRIVES="C=$work/zips"
mkdir -p "$work/zips/files"
python3 - "$work/zips/files" <<'PY'
import os, random, sys, zipfile
random.seed(11)
root = sys.argv[1]
made = []
for d in range(5):
    os.makedirs(os.path.join(root, "d%d" % d), exist_ok=True)
    for a in range(200):
        with zipfile.ZipFile(os.path.join(root, "d%d" % d, "a%03d.zip" % a), "w",
                             zipfile.ZIP_DEFLATED) as z:
            for m in range(5):
                if made and random.random() < 0.1:
                    data = random.choice(made)
                else:
                    data = random.randbytes(random.randint(100, 40000))
                    made.append(data)
                z.writestr("M%d.DAT" % m, data)
PY
"$tool" config "$work/zips/QAT.CFG" 'C:\DATABASE.DB'
(cd "$work/zips" && "$qatsm" '-CC:\QAT.CFG' '-AC:\FILES\' -R -T0 -E -+ >/dev/null 2>&1 &&
  "$qatsm" '-CC:\QAT.CFG' -S -T0 -E -+ >/dev/null 2>&1)
cat "$work"/zips/files/*/* >/dev/null

zips_report() { "$qatsm" '-CC:\QAT.CFG' '-DC:\FILES\' -R -+; }
zips_lookup() { "$qatsm" '-CC:\QAT.CFG' '-KC:\FILES\' -R -+; }

report_paired "qatsm -D -R (archives)" "qatsm -K -R" 1.2 \
  "$(cd "$work/zips" && paired : 9 zips_report zips_lookup)"
