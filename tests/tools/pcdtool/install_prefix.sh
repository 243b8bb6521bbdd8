#!/bin/sh
# The install step of the README: `cmake --install BUILD --prefix PREFIX`, then the installed
# pcdtool run with no library path: --version, its manual page, and the commands for a
# collection on a damaged picture.
# Usage: install_prefix.sh BUILD_DIR PREFIX
set -eu
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
unset LD_LIBRARY_PATH
tool="$prefix/bin/pcdtool"
"$tool" --version | grep -q '^pcdtool '
# Libraries named as its own in the current folder are not loaded (no empty run-path entry).
mkdir -p "$prefix/decoys"
for library in libir_pcd.so.1 libz.so.1 libstdc++.so.6 libm.so.6 libgcc_s.so.1 libc.so.6; do
  : >"$prefix/decoys/$library"
done
(cd "$prefix/decoys" && "$tool" --version) | grep -q '^pcdtool '
MANPATH="$prefix/share/man" man -w pcdtool >/dev/null 2>&1 ||
  test -s "$prefix/share/man/man1/pcdtool.1"
grep -q '^\.SS check' "$prefix/share/man/man1/pcdtool.1"
mkdir -p "$prefix/pictures"
"$tool" sample --highest 4base "$prefix/pictures/whole.pcd" >/dev/null
head -c 1000000 "$prefix/pictures/whole.pcd" >"$prefix/pictures/cut.pcd"
if "$tool" check "$prefix/pictures" >"$prefix/check.txt"; then
  echo "check passed a damaged picture" >&2
  exit 1
fi
grep -q 'cut.pcd: damaged' "$prefix/check.txt"
"$tool" convert --salvage "$prefix/pictures/cut.pcd" "$prefix/cut.png" | grep -q '^salvaged '
"$tool" disc "$prefix/pictures" >/dev/null
"$tool" contact "$prefix/pictures/OVERVIEW.PCD" "$prefix/sheet.png" >/dev/null
"$tool" convert --salvage --shard 0/2 "$prefix/pictures" -o "$prefix/half" >/dev/null
test "$(ls "$prefix/half" | wc -l)" -eq 1
