#!/usr/bin/env bash
# Checks the dynamic symbol table of libir_pcd.so against the public headers: every name the
# headers export (IR_PCD_API) is defined in the library, and the library defines nothing else.
# Usage: scripts/check-exports.sh LIBRARY INCLUDE_DIR
set -euo pipefail
lib=$1 inc=$2

declared=$(cat "$inc"/ir_pcd/*.h | tr '\n' ' ' | sed 's/;/;\n/g' | grep 'IR_PCD_API' |
  sed -E 's/\(\*[[:space:]]*([A-Za-z_][A-Za-z0-9_]*)\)/ \1 /' |
  sed -E 's/^.*IR_PCD_API//; s/[(\[].*$//; s/=.*$//; s/;.*$//' |
  grep -oE '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*$' | tr -d ' ' | sort -u)
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' |
  grep -vxE '_init|_fini|_edata|_end|__bss_start' | sort -u)

status=0
missing=$(comm -23 <(echo "$declared") <(echo "$defined"))
extra=$(comm -13 <(echo "$declared") <(echo "$defined"))
if [ -n "$missing" ]; then echo "declared but not defined:"; echo "$missing" | sed 's/^/  /'; status=1; fi
if [ -n "$extra" ]; then echo "exported but not declared:"; echo "$extra" | sed 's/^/  /'; status=1; fi
[ $status -eq 0 ] && echo "exports: $(echo "$declared" | grep -c .) names, all declared and defined"
exit $status
