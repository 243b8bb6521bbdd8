#!/bin/sh
# Installs the library and pcdtool from a build tree into a scratch prefix and runs the
# installed pcdtool with no library path: it must find the installed libir_pcd.so and its format
# module by itself, and its import the installed output driver beside it.
# Usage: installed_pcdtool.sh BUILD_DIR PREFIX
set -eu
build=$1
prefix=$2
rm -rf "$prefix"
# The library's rules sit at the top of the build tree; only those and pcdtool's are run.
cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LOCAL_ONLY=1 \
  -P "$build/cmake_install.cmake" >/dev/null
cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$build/tools/pcdtool/cmake_install.cmake" >/dev/null
cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$build/host/output_driver/cmake_install.cmake" >/dev/null

tool="$prefix/bin/pcdtool"
unset LD_LIBRARY_PATH
ldd "$tool" | grep "libir_pcd" | grep -q "=> $prefix/" || {
  echo "installed pcdtool does not take libir_pcd from $prefix:" >&2
  ldd "$tool" >&2
  exit 1
}
# The format libraries are the module's, opened only when a command needs them; packaging
# tools still find them among the module's own dependencies.
module=$(ls "$prefix"/lib*/pcdtool/libpcdtool_formats.so)
if readelf -d "$tool" | grep NEEDED | grep -E 'libpng|libtiff|libjpeg|liblcms2' >&2; then
  echo "installed pcdtool links a format library itself" >&2
  exit 1
fi
for library in libpng16 libtiff libjpeg liblcms2; do
  readelf -d "$module" | grep NEEDED | grep -q "$library" || {
    echo "$module does not name $library among its dependencies" >&2
    exit 1
  }
done
"$tool" sample "$prefix/sample.pcd" >/dev/null
"$tool" convert "$prefix/sample.pcd" "$prefix/sample.png"
test -s "$prefix/sample.png"
# JPEG, 16-bit TIFF with its profile, and a pipe through standard input and output.
"$tool" convert --quality 80 "$prefix/sample.pcd" "$prefix/sample.jpg" >/dev/null
"$tool" convert --depth 16 "$prefix/sample.pcd" "$prefix/sample16.tif" >/dev/null
"$tool" convert --to png - - <"$prefix/sample.pcd" >"$prefix/piped.png"
test -s "$prefix/sample.jpg" && test -s "$prefix/sample16.tif" && test -s "$prefix/piped.png"
# The host's path: the filter loaded through the loader, the output driver found beside it.
"$tool" import "$prefix/sample.pcd" "$prefix/import.png" >/dev/null
test -s "$prefix/import.png"
# The manual page made at build time from the help texts is installed with the tool.
grep -q '^\.TH PCDTOOL 1' "$prefix/share/man/man1/pcdtool.1"
grep -q '^\.SH 16\\-BIT PICTURES' "$prefix/share/man/man1/pcdtool.1"
