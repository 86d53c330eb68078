# Timing helpers shared by the benchmark scripts (sourced, not run).

# best_of N CMD...: the shortest wall time of N runs of CMD, in seconds.
best_of() { timed_best : "$@"; }

# best_of_cold N CMD...: as best_of, with the page cache dropped before each
# run (root only), as a nightly run meets files that nothing has read lately.
best_of_cold() { timed_best drop_page_cache "$@"; }

drop_page_cache() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

# timed_best BEFORE N CMD...: runs BEFORE untimed, then CMD timed, N times; the shortest time.
timed_best() {
  local before=$1 n=$2 best="" i
  shift 2
  for ((i = 0; i < n; i++)); do
    "$before"
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    best=$(awk -v t=$(((end - start) / 1000)) -v b="$best" 'BEGIN { t /= 1e6; print (b == "" || t < b) ? t : b }')
  done
  echo "$best"
}

# paired BEFORE N A B: runs the commands A and B in turn, N times each, with
# BEFORE run untimed before every run; prints the median time of A, of B and
# the median of the N ratios A/B, pair by pair, so that a machine whose speed
# drifts during the runs still gives a fair ratio.
paired() {
  local before=$1 n=$2 a=$3 b=$4 runs i
  runs=$(mktemp)
  for ((i = 0; i < n; i++)); do
    "$before"
    local ta tb
    ta=$(timed_best : 1 "$a")
    "$before"
    tb=$(timed_best : 1 "$b")
    echo "$ta $tb" >>"$runs"
  done
  echo "$(median_of_column 1 "$runs") $(median_of_column 2 "$runs")" \
    "$(awk '{ print $1 / $2 }' "$runs" | median_of_column 1 -)"
  rm -f "$runs"
}

# median_of_column K FILE: the median of the K-th column of FILE ("-": standard input).
median_of_column() {
  awk -v k="$1" '{ print $k }' "$2" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# report_paired NAME PEER_NAME GOAL "TIME PEER_TIME RATIO": a line of paired's figures;
# GOAL "-" for a figure that only explains another.
report_paired() {
  awk -v n="$1" -v pn="$2" -v goal="$3" -v figures="$4" 'BEGIN {
    split(figures, f, " ")
    verdict = goal == "-" ? "no goal" : sprintf("goal <= %s: %s", goal, (f[3] <= goal) ? "met" : "MISSED")
    printf "%-44s %8.3f s  vs %-22s %8.3f s  ratio %5.2f  (median of pairs; %s)\n", n, f[1], pn, f[2], f[3], verdict
  }'
}

# shorter A B: the shorter of two times in seconds; an empty A counts as none.
shorter() {
  awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'
}

# take_turns ROUNDS A B: the commands A and B run in turn, ROUNDS times, so that a change
# in the machine's load meets both alike; their shortest times, "A B".
take_turns() {
  local a="" b=""
  for ((round = 0; round < $1; round++)); do
    a=$(shorter "$a" "$(best_of 1 "$2")")
    b=$(shorter "$b" "$(best_of 1 "$3")")
  done
  echo "$a $b"
}

# report NAME TIME PEER_NAME PEER_TIME GOAL: one line with the ratio and whether it meets the goal.
report() {
  awk -v n="$1" -v t="$2" -v pn="$3" -v pt="$4" -v goal="$5" 'BEGIN {
    r = t / pt
    printf "%-44s %8.3f s  vs %-22s %8.3f s  ratio %5.2f  (goal <= %s: %s)\n", n, t, pn, pt, r, goal, (r <= goal) ? "met" : "MISSED"
  }'
}

# plain_tree DIR FOLDERS LARGEST: a plain file area, FOLDERS folders of 1000 files of 100 to
# LARGEST bytes, one file in 25 a copy of an earlier one; the same tree for the same figures.
plain_tree() {
  python3 - "$@" <<'PY'
import os, random, sys
random.seed(37)
root, folders, largest = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
made = []
for d in range(folders):
    folder = os.path.join(root, "d%02d" % d)
    os.makedirs(folder, exist_ok=True)
    for f in range(1000):
        path = os.path.join(folder, "f%04d.dat" % f)
        if made and random.random() < 0.04:
            data = open(random.choice(made), "rb").read()
        else:
            data = random.randbytes(random.randint(100, largest))
        open(path, "wb").write(data)
        made.append(path)
PY
}
