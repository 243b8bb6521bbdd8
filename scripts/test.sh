#!/usr/bin/env bash
# Sets up the machine, checks the tree's formatting, then builds and runs the whole test suite
# twice: a normal g++ build and a clang build under AddressSanitizer and
# UndefinedBehaviorSanitizer; builds the Release configuration with g++ and clang (tests and
# benchmarks included, not run again); then runs every fuzz target briefly on its stored corpus.
# Warnings are errors in every build made here (IR_PCD_WERROR); a user's build only warns.
# Usage: scripts/test.sh [format|normal|sanitize|release|fuzz]   (default: all of them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

jobs=$(nproc)
configure_and_build() {
  local name=$1; shift
  local dir="$root/build/$name"
  echo "== $name build"
  cmake -S "$root" -B "$dir" -G Ninja -DIR_PCD_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
run_suite() {
  local name=$1; shift
  configure_and_build "$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  echo "== $name tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build/$name" --output-on-failure -j "$jobs" --timeout 600
}

which=${1:-all}
case "$which" in
  format|normal|sanitize|release|fuzz|all) ;;
  *) echo "usage: $0 [format|normal|sanitize|release|fuzz]" >&2; exit 2 ;;
esac
if [ "$which" = format ] || [ "$which" = all ]; then
  echo "== format"
  "$root/scripts/format.sh" --check
fi
if [ "$which" = normal ] || [ "$which" = all ]; then
  run_suite normal -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
fi
if [ "$which" = sanitize ] || [ "$which" = all ]; then
  run_suite sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DIR_PCD_SANITIZE=ON \
    -DIR_PCD_BUILD_BENCH=OFF
fi
if [ "$which" = release ] || [ "$which" = all ]; then
  configure_and_build release-gcc -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
  configure_and_build release-clang -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi
if [ "$which" = fuzz ] || [ "$which" = all ]; then
  echo "== fuzz targets, briefly"
  "$root/scripts/fuzz.sh" --short
fi
