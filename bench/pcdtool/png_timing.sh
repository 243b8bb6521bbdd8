#!/bin/sh
# Times pcdtool convert of one grainy 16Base picture (3072 x 2048) into PPM, PNG at several
# compression levels, TIFF and JPEG: the best of five runs each, decoding included.
#
#   bench/pcdtool/png_timing.sh [PCDTOOL] [OTHER_PCDTOOL]
#
# PCDTOOL defaults to build/normal/tools/pcdtool/pcdtool. With OTHER_PCDTOOL (an earlier build,
# say) its default PNG is timed on the same picture for comparison. The picture is a smooth
# scene with grain like that of scanned film, made with numpy and Pillow and encoded with
# pcdtool encode. convert_process_bench beside this file times the PPM conversion with its CPU
# time and peak memory, the best of ten runs.
set -eu
tool=${1:-build/normal/tools/pcdtool/pcdtool}
other=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/grain.png" <<'PY'
import sys
import numpy as np
from PIL import Image
h, w = 2048, 3072
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
rgb = np.stack([128 + 90 * np.sin(x / 300) * np.cos(y / 200),
                128 + 80 * np.sin((x + y) / 400),
                128 + 70 * np.cos(x / 150 - y / 500)], -1)
rgb += np.random.default_rng(1).normal(0, 4, (h, w, 3))
Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8)).save(sys.argv[1])
PY
"$tool" encode "$work/grain.png" "$work/grain.pcd" >/dev/null

# best_of TOOL OUTPUT OPTIONS...: the shortest wall-clock time of five runs, in seconds.
best_of() {
  program=$1 out=$2
  shift 2
  best=
  for run in 1 2 3 4 5; do
    start=$(date +%s.%N)
    "$program" convert -r 16base "$@" "$work/grain.pcd" "$work/$out" >/dev/null
    end=$(date +%s.%N)
    best=$(echo "$start $end ${best:-1e9}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
  done
  size=$(stat -c %s "$work/$out")
  printf '%-34s %6.3f s %10d bytes\n' "$out $*" "$best" "$size"
}

best_of "$tool" picture.ppm
best_of "$tool" picture.png
for level in 0 2 6 9; do best_of "$tool" "level$level.png" --png-compression "$level"; done
best_of "$tool" wide.png --depth 16
best_of "$tool" picture.tif
best_of "$tool" picture.jpg
if [ -n "$other" ]; then best_of "$other" other.png; fi
