#!/usr/bin/env bash
# Installs what is missing, builds QAT twice and runs every test:
#   build/       g++, warnings as errors: unit, screen and whole-program tests,
#                then the Debian package, checked by lintian, unpacked and run from
#                a scratch root
#   build-asan/  clang, warnings as errors, AddressSanitizer + UndefinedBehaviorSanitizer
#                (both fatal), libFuzzer instrumentation: every test, the programs under
#                the sanitizers included, then a short run of each fuzz target
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

echo "== g++ build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAT_WERROR=ON \
  -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Debian package"
tests/package_test.sh build

echo "== clang sanitizer build, all tests and fuzz runs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQAT_WERROR=ON -DQAT_FUZZ=ON \
  -DQAT_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
scripts/fuzz.sh build-asan 20

echo "== all tests passed"
