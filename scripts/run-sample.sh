#!/usr/bin/env bash
# Sets up the machine, builds pcdtool, writes the built-in sample Image Pac and describes it.
# Usage: scripts/run-sample.sh [OUT.pcd]   (default: build/sample.pcd)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir="$root/build/release"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIR_PCD_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target pcdtool
"$dir/tools/pcdtool/pcdtool" sample "${1:-$root/build/sample.pcd}"
