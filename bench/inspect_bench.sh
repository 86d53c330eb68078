#!/usr/bin/env bash
# qat-inspect on a cached 768 MiB database against cat, 7z's CRC-32 of the same file, and
# the floor: the same CRC over the file mapped in one piece with nothing around it.
#   bench/inspect_bench.sh BUILD_DIR [WORK_DIR] [ROUNDS]
# BUILD_DIR holds bench/qat-make-db, bench/qat-crc32-mapped and bin/qat-inspect (a Release
# build). The commands take turns, ROUNDS times (5 by default), and each figure is its
# shortest run, so that a change in the machine's load meets all of them alike. The
# database stays in the page cache throughout.
#
# The floor is set by the memory: a CRC that keeps up with the memory bus cannot read
# 768 MiB faster than the bus delivers it, so the floor's own ratio to 7z is as low as
# qat-inspect's can go on the machine at hand.
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-}
rounds=${3:-5}
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/qat-inspect-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

source "$(dirname "$0")/bench_lib.sh"

echo "== qat-inspect on a 768 MiB database"
db=$work/DATABASE.DB
export QAT_DRIVES="C=$work"
"$build/bench/qat-make-db" "$db" "$work/DATABASE.IDX" $(((768 << 20) / 10))
cat_file() { cat "$1" >/dev/null; }
inspect() { "$build/bin/qat-inspect" "-D$db" "-I$work/DATABASE.IDX" -TN "-L$work/INSPECT.LOG"; }
cat_file "$db"
inspect >/dev/null
grep -q "Validation passed" "$work/INSPECT.LOG" || { echo "qat-inspect did not pass the database" >&2; exit 1; }

t_cat="" t_inspect="" t_7z="" t_floor=""
for ((round = 0; round < rounds; round++)); do
  t_cat=$(shorter "$t_cat" "$(best_of 1 cat_file "$db")")
  t_inspect=$(shorter "$t_inspect" "$(best_of 1 inspect)")
  t_7z=$(shorter "$t_7z" "$(best_of 1 7z h -scrcCRC32 "$db")")
  t_floor=$(shorter "$t_floor" "$(best_of 1 "$build/bench/qat-crc32-mapped" "$db")")
done
report "qat-inspect" "$t_inspect" "cat" "$t_cat" 0.8
report "qat-inspect" "$t_inspect" "7z h -scrcCRC32" "$t_7z" 0.15
report "qat-inspect" "$t_inspect" "the floor (qat-crc32-mapped)" "$t_floor" 1.1
report "the floor (qat-crc32-mapped)" "$t_floor" "7z h -scrcCRC32" "$t_7z" 0.15
