#!/usr/bin/env python3
"""Checks the dynamic symbol table of libir_pcd.so against the public headers: every name the
headers export (IR_PCD_API) is defined in the library, and the library defines nothing else.
Usage: check-exports.py LIBRARY INCLUDE_DIR"""
import pathlib
import re
import subprocess
import sys

LINKER_NAMES = {"_init", "_fini", "_edata", "_end", "__bss_start"}


def declared_names(include_dir):
    names = set()
    for header in sorted(pathlib.Path(include_dir, "ir_pcd").glob("*.h")):
        text = header.read_text()
        text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
        text = re.sub(r"//[^\n]*", " ", text)
        text = re.sub(r"^\s*#[^\n]*(\\\n[^\n]*)*", " ", text, flags=re.M)
        for match in re.finditer(r"\bIR_PCD_API\b([^;{]*)", text):
            declaration = match.group(1)
            pointer = re.search(r"\(\s*\*\s*([A-Za-z_]\w*)\s*\)", declaration)
            head = declaration.split("(")[0] if pointer is None else None
            if pointer is not None:
                names.add(pointer.group(1))
                continue
            head = re.split(r"[\[=]", head)[0]
            identifiers = re.findall(r"[A-Za-z_]\w*", head)
            if identifiers:
                names.add(identifiers[-1])
    return names


def defined_names(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = {line.split()[-1] for line in out.splitlines() if line.strip()} - LINKER_NAMES
    # AddressSanitizer adds an "__odr_asan" twin for every exported variable.
    return {name for name in names if not name.startswith("__odr_asan")}


def main():
    library, include_dir = sys.argv[1], sys.argv[2]
    declared, defined = declared_names(include_dir), defined_names(library)
    missing, extra = sorted(declared - defined), sorted(defined - declared)
    for title, names in (("declared but not defined", missing), ("exported but not declared", extra)):
        if names:
            print(f"{title}:")
            for name in names:
                print(f"  {name}")
    if missing or extra:
        return 1
    print(f"exports: {len(declared)} names, all declared and defined")
    return 0


if __name__ == "__main__":
    sys.exit(main())
