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

cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer" "$sample"
