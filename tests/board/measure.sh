#!/usr/bin/env bash
# What becomes of the board's records while qatsm compiles the duplication
# database or adds to it, measured with the upload processor's stand-in
# (board.asm) in DOSBox, and printed as two Markdown tables.
#
#   tests/board/measure.sh [BUILD_DIR [TRIALS [ADD_TRIALS [ROWS]]]]
#
# BUILD_DIR (default build) holds bin/qatsm and tests/board_measure, built
# first. Rows A to D: a compile a trial while the board opens, writes 5
# records and closes every 100 ms (A); keeps the file open and writes 5
# records a second (B) or every 100 ms (C); writes 600 records 2 ms apart in
# one open (D). Row E: an add of 1,000 files a trial while the board opens,
# writes a record and closes every 10 ms. Defaults: 30 trials a compile row,
# 60 for the add, rows ABCDE; a quick look: measure.sh build 3 3.
# Each trial takes a few seconds: the whole default run about a quarter of an hour.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target qatsm board_measure >/dev/null
exec "$build/tests/board_measure" "${2:-30}" "${3:-60}" "${4:-ABCDE}"
