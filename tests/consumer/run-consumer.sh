#!/usr/bin/env bash
# Installs the built project into a fresh prefix, then builds the consumer program against it
# twice (pkg-config, then find_package) and runs both on an Image Pac.
# Usage: run-consumer.sh BUILD_DIR PCDTOOL
set -euo pipefail
build=$1 pcdtool=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
sample=$work/sample.pcd
"$pcdtool" sample "$sample" >/dev/null

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libir_pcd.so.1' | head -n 1)")

PKG_CONFIG_PATH=$libdir/pkgconfig cc -Wall -Werror -o "$work/with-pkg-config" "$here/consumer.c" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs ir_pcd) -Wl,-rpath,"$libdir"
"$work/with-pkg-config" "$sample"

# Every public header compiles as ISO C, and a layout check that does not hold fails there.
cflags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags ir_pcd)
cc -std=c11 -Wall -Wextra -Wpedantic -Werror $cflags -c -o "$work/all_headers.o" "$here/all_headers.c"
if printf '#include <ir_pcd/export.h>\nIR_PCD_LAYOUT_CHECK(sizeof(int) == 3, "int size");\n' |
  cc -std=c11 $cflags -x c -fsyntax-only - 2>/dev/null; then
  echo "a false layout check compiles in C" >&2
  exit 1
fi

cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer" "$sample"
