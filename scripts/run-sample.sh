#!/usr/bin/env bash
# Sets up the machine, builds the library, pcdtool and the stand-in output driver, writes the
# built-in sample Image Pac (up to 16Base), describes it, converts it to a PNG at 16Base, and
# imports it at Base through the filter and the output driver as a host does.
# Usage: scripts/run-sample.sh [OUT_DIR]   (default: build/sample)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir="$root/build/release"
out=${1:-$root/build/sample}
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIR_PCD_BUILD_TESTS=OFF \
  -DIR_PCD_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target pcdtool ir_output_driver
mkdir -p "$out"
pcdtool="$dir/tools/pcdtool/pcdtool"
"$pcdtool" sample --highest 16base "$out/sample.pcd"
"$pcdtool" convert --resolution 16base "$out/sample.pcd" "$out/sample-16base.png"
# In the build tree the output driver lies in its own folder; installed, it lies beside the
# library, where the driver search looks first.
LD_LIBRARY_PATH="$dir/host/output_driver${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  "$pcdtool" import --resolution base "$out/sample.pcd" "$out/sample-import.png"
echo "wrote $out/sample.pcd, $out/sample-16base.png and $out/sample-import.png"
