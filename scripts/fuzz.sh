#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a number of seconds each:
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]
# Build with: cmake -S . -B build-asan -G Ninja -DQAT_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
# Each target keeps its corpus in BUILD_DIR/fuzz-corpus/NAME, seeded from fuzz/seeds/NAME;
# a crashing input is written to BUILD_DIR/fuzz-crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-asan}")
seconds=${2:-60}

shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }
mkdir -p "$build/fuzz-crashes"
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [ -d "fuzz/seeds/$name" ] && dirs+=("$PWD/fuzz/seeds/$name")
  echo "-- $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -artifact_prefix="$build/fuzz-crashes/$name-" "${dirs[@]}" >"$build/fuzz-$name.log" 2>&1 ||
    { tail -n 40 "$build/fuzz-$name.log"; exit 1; }
  tail -n 1 "$build/fuzz-$name.log"
done
