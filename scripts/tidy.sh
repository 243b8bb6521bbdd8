#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the library, the writer, the host stand-ins and pcdtool,
# with the compile commands of a build of its own in build/tidy. On demand, not in CI.
# Usage: scripts/tidy.sh [FILE ...]   (default: every .cpp outside tests, bench and fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tool=$(command -v clang-tidy-14 || command -v clang-tidy || true)
[ -n "$tool" ] || { echo "tidy: clang-tidy is not installed" >&2; exit 2; }
cmake -S . -B build/tidy -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DIR_PCD_BUILD_TESTS=OFF \
  -DIR_PCD_BUILD_BENCH=OFF >/dev/null
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'runtime/*.cpp' 'pcd/*.cpp' 'filter/*.cpp' 'writer/*.cpp' \
    'host/*.cpp' 'tools/*.cpp')
fi
status=0
for f in "${files[@]}"; do
  "$tool" -p build/tidy --quiet "$f" 2>/dev/null || status=1
done
exit $status
