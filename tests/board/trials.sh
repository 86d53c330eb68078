#!/usr/bin/env bash
# Runs each cell of the board table (the tests of board_program_test: a board
# pattern against a qatsm operation, in DOSBox) TRIALS times and prints, a
# line a cell, how many trials passed: every board record once and whole,
# every QAT block or record whole, or QAT refused, changed nothing and said so.
#
#   tests/board/trials.sh [BUILD_DIR [TRIALS [FILTER]]]
#
# BUILD_DIR (default build) is built first; TRIALS defaults to 20; FILTER
# (a gtest filter, default every cell) picks cells. The runs are niced and
# one at a time: the machine is shared. The output of every trial that
# failed goes to standard error, so that a failure can be understood.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
trials=${2:-20}
filter=${3:-*}
cmake --build "$build" --target qatsm qat-inspect board_program_test >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
nice -n 10 "$build/tests/board_program_test" --gtest_filter="$filter" \
  --gtest_repeat="$trials" >"$out" 2>&1 || true
if grep -q "SKIPPED" "$out"; then
  grep -m1 -A1 "SKIPPED\|Skipped" "$out" >&2
fi
awk '/^\[ RUN      \]/ { trial = "" }
     { trial = trial $0 "\n" }
     /^\[  FAILED  \] .*\(/ { printf "%s", trial }' "$out" >&2
awk -v trials="$trials" '
  /^\[       OK \]/     { passed[$4]++ }
  /^\[  FAILED  \] .*\(/ { failed[$4]++ }
  END {
    for (cell in passed) seen[cell] = 1
    for (cell in failed) seen[cell] = 1
    for (cell in seen) printf "%s: %d of %d trials passed\n", cell, passed[cell], trials
  }' "$out" | sort
