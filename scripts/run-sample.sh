#!/usr/bin/env bash
# Sets up the machine, builds pcdtool, writes the built-in sample Image Pac, describes it and
# converts it to a PNG at Base.
# Usage: scripts/run-sample.sh [OUT_DIR]   (default: build/sample)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir="$root/build/release"
out=${1:-$root/build/sample}
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIR_PCD_BUILD_TESTS=OFF \
  -DIR_PCD_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target pcdtool
mkdir -p "$out"
pcdtool="$dir/tools/pcdtool/pcdtool"
"$pcdtool" sample "$out/sample.pcd"
"$pcdtool" convert --resolution base "$out/sample.pcd" "$out/sample.png"
echo "wrote $out/sample.pcd and $out/sample.png"
