#!/usr/bin/env bash
# The work tree against an earlier commit, whole process against whole process, so that a
# slide shows before it lands.
#   bench/compare.sh BASE [PAIRS]
# Builds BASE (a commit) in a folder of its own beside the work tree, and the work tree
# itself, both Release (ccache when installed), then times each run below with the work
# tree's build and with BASE's in turn, PAIRS times (11 by default), and prints the
# median of each side and the median of the pairs' ratios, new over old:
#   the add of a file area of 20,000 files into an empty database (-A -R), in the page cache
#   the look-up of that area in its compiled database (-K -R)
#   the compile of a database of 3,000,000 records in no order (-S)
#   the duplicate report of that area with two folders copied in (-D -R)
#   qat-inspect of a compiled database of 30,000,000 records
# A ratio above 1.05 is a slide that wants a reason.
# QAT_COMPARE_DIR (default $TMPDIR/qat-compare) holds BASE's source and build as
# SHA-src and SHA-build, reused by the next run; QAT_BASE_BUILD names a build of BASE
# to use instead (a folder with bin/qatsm and bin/qat-inspect). The work tree's build is
# build-release, or QAT_NEW_BUILD; a build folder made before is built again as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=$(git -C "$root" rev-parse --short=7 --verify "${1:?usage: bench/compare.sh BASE [PAIRS]}^{commit}")
pairs=${2:-11}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# build SOURCE BUILD TARGETS...: the targets built, in a Release build made
# there unless one is there already.
build() {
  local source=$1 dir=$2
  shift 2
  if [[ ! -f $dir/CMakeCache.txt ]]; then
    cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQAT_TESTS=OFF \
      -DQAT_DOCS=OFF "${launcher[@]}" >/dev/null
  fi
  nice cmake --build "$dir" --target "$@" >/dev/null
}

echo "== building the work tree and $base (Release)"
new=${QAT_NEW_BUILD:-$root/build-release}
build "$root" "$new" qatsm qat-inspect qat-add-bench qat-make-db
old=${QAT_BASE_BUILD:-}
if [[ -z $old ]]; then
  folder=${QAT_COMPARE_DIR:-${TMPDIR:-/tmp}/qat-compare}
  mkdir -p "$folder"
  if [[ ! -d $folder/$base-src ]]; then
    mkdir "$folder/$base-src.part"
    git -C "$root" archive "$base" | tar -x -C "$folder/$base-src.part"
    mv "$folder/$base-src.part" "$folder/$base-src"
  fi
  old=$folder/$base-build
  build "$folder/$base-src" "$old" qatsm qat-inspect
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qat-compare-run.XXXXXX")
trap "rm -rf \"$work\"" EXIT
source "$root/bench/bench_lib.sh"
export QAT_DRIVES="C=$work"
# The runs read every file, as a first run does; bench/cache_bench.sh times the cache.
export QAT_CACHE=0
cd "$work"
tool=$new/bench/qat-add-bench

mkdir files
"$tool" tree files
"$tool" config NEW.CFG 'C:\NEW.DB'
"$tool" config OLD.CFG 'C:\OLD.DB'
"$tool" config QAT.CFG 'C:\DATABASE.DB'
"$tool" config SORT.CFG 'C:\SORT.DB'

# run SIDE ARGS...: qatsm of that side's build.
qatsm_of() { if [[ $1 == new ]]; then echo "$new/bin/qatsm"; else echo "$old/bin/qatsm"; fi; }
add() { rm -f "${1^^}.DB"; "$(qatsm_of "$1")" "-CC:\\${1^^}.CFG" '-AC:\FILES\' -R -T0 -Q -+; }
look_up() { "$(qatsm_of "$1")" '-CC:\QAT.CFG' '-KC:\FILES\' -R -+; }
compile() { "$(qatsm_of "$1")" '-CC:\SORT.CFG' -S -T0 -Q -+; }
report() { "$(qatsm_of "$1")" '-CC:\QAT.CFG' '-DC:\FILES\' -R -+; }
inspect() {
  "$(if [[ $1 == new ]]; then echo "$new"; else echo "$old"; fi)/bin/qat-inspect" \
    "-D$work/RECORDS.DB" "-I$work/RECORDS.IDX" -TN "-L$work/INSPECT.LOG"
}

# The database the look-up reads: the area added and compiled once.
add new >/dev/null 2>&1
cp NEW.DB DATABASE.DB
"$new/bin/qatsm" '-CC:\QAT.CFG' -S -T0 -Q -+ >/dev/null 2>&1
# 30,000,000 records compiled (for qat-inspect); 3,000,000 in no order (for the compile).
"$new/bench/qat-make-db" RECORDS.DB RECORDS.IDX 30000000
"$new/bench/qat-make-db" SORTED.DB SORTED.IDX 3000000
python3 - SORTED.DB UNSORTED.DB <<'PY'
import random, sys
data = open(sys.argv[1], "rb").read()
records = [data[i:i + 10] for i in range(4, len(data), 10)]
random.seed(5)
random.shuffle(records)
open(sys.argv[2], "wb").write(data[:4] + b"".join(records))
PY
unsorted() { rm -f SORT.DB SORT.IDX SORT.SUM; cp UNSORTED.DB SORT.DB; }
inspect new >/dev/null 2>&1 || true
grep -q "Validation passed" INSPECT.LOG || { echo "qat-inspect did not pass the records" >&2; exit 1; }
cat files/*/* RECORDS.* >/dev/null

# compare NAME RUN [BEFORE]: the paired figures of RUN new against RUN old.
compare() {
  local name=$1 run=$2 before=${3:-:}
  "$run" new >/dev/null 2>&1 || true  # a look-up's errorlevel says what it found
  run_new() { "$run" new; }
  run_old() { "$run" old; }
  awk -v n="$name" -v figures="$(paired "$before" "$pairs" run_new run_old)" 'BEGIN {
    split(figures, f, " ")
    printf "%-34s new %8.3f s  old %8.3f s  new/old %5.2f%s\n", n, f[1], f[2], f[3],
      (f[3] > 1.05) ? "  (slower: give the reason)" : ""
  }'
}

echo "== medians of $pairs pairs, new $(git -C "$root" describe --always --dirty) over old $base"
compare "add, 20,000 files (-A -R)" add
compare "look-up of the area (-K -R)" look_up
unsorted
compare "compile, 3,000,000 records (-S)" compile unsorted
cp -r files/area0 files/copy0
cp -r files/area1 files/copy1
compare "duplicate report (-D -R)" report
compare "qat-inspect, 30,000,000 records" inspect
