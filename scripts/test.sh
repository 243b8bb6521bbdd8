#!/usr/bin/env bash
# Sets up the machine, then builds and runs the whole test suite twice: a normal g++ build and
# a clang build under AddressSanitizer and UndefinedBehaviorSanitizer; then runs every fuzz
# target briefly on its stored corpus.
# Usage: scripts/test.sh [normal|sanitize|fuzz]   (default: all three)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

jobs=$(nproc)
run_suite() {
  local name=$1; shift
  local dir="$root/build/$name"
  echo "== $name build"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $name tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

which=${1:-all}
case "$which" in
  normal|sanitize|fuzz|all) ;;
  *) echo "usage: $0 [normal|sanitize|fuzz]" >&2; exit 2 ;;
esac
if [ "$which" = normal ] || [ "$which" = all ]; then
  run_suite normal -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
fi
if [ "$which" = sanitize ] || [ "$which" = all ]; then
  run_suite sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DIR_PCD_SANITIZE=ON \
    -DIR_PCD_BUILD_BENCH=OFF
fi
if [ "$which" = fuzz ] || [ "$which" = all ]; then
  echo "== fuzz targets, briefly"
  "$root/scripts/fuzz.sh" --short
fi
