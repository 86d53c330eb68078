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
  local before=$1 n=$2 best=""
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
