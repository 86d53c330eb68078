#!/usr/bin/env bash
# The duplicate report of a plain file area against jdupes, the duplicate finder Debian
# ships, on the same tree.
#   bench/dup_bench.sh BUILD_DIR [WORK_DIR]
# BUILD_DIR holds bench/qat-add-bench and bin/qatsm (a Release build). The file area:
# 20 directories of 1000 plain files, 100 bytes to 32 KiB, one file in 25 a copy of
# another. Timed, the tree in the page cache: "qatsm -D<area> -R" against "jdupes -r"
# (which reads only files whose size another shares, and compares those byte for byte),
# median of nine pairs.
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
python3 - "$work/files" <<'PY'
import os, random, sys
random.seed(37)
root = sys.argv[1]
made = []
for d in range(20):
    folder = os.path.join(root, "d%02d" % d)
    os.makedirs(folder, exist_ok=True)
    for f in range(1000):
        path = os.path.join(folder, "f%04d.dat" % f)
        if made and random.random() < 0.04:
            data = open(random.choice(made), "rb").read()
        else:
            data = random.randbytes(random.randint(100, 32 * 1024))
        open(path, "wb").write(data)
        made.append(path)
PY
"$tool" config "$work/QAT.CFG" 'C:\DATABASE.DB'
cat "$work"/files/*/* >/dev/null

qatsm_report() { "$qatsm" '-CC:\QAT.CFG' '-DC:\FILES\' -R -+; }
jdupes_report() { jdupes -r -q "$work/files"; }

groups=$(cd "$work" && qatsm_report 2>/dev/null | grep -c '^keep ' || true)
((groups > 0)) || { echo "the report found no duplicates" >&2; exit 1; }
report_paired "qatsm -D -R (plain files)" "jdupes -r" 0.5 \
  "$(cd "$work" && paired : 9 qatsm_report jdupes_report)"
