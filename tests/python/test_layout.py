"""The ctypes records of the package against the public headers: the same fields in the same
order, and the sizes and offsets the headers assert."""

import ctypes
import pathlib
import re

import pytest

from ir_pcd import _library as lib

INCLUDE = pathlib.Path(__file__).resolve().parents[2] / "include" / "ir_pcd"
RECORDS = [lib.PCDrect, lib.PCDmemFile, lib.PCDmemDescriptor, lib.PCDimageInfo,
           lib.PCDcolorButtons]


def header_text():
    return "\n".join(path.read_text() for path in sorted(INCLUDE.glob("*.h")))


C_TYPES = {
    "int8_t": ctypes.c_int8, "uint8_t": ctypes.c_uint8, "char": ctypes.c_char,
    "int16_t": ctypes.c_int16, "uint16_t": ctypes.c_uint16,
    "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32,
    "int64_t": ctypes.c_int64, "uint64_t": ctypes.c_uint64,
}


def declared_fields(text, name):
    """(field, C type, element count) of `typedef struct name { ... } name;`, in order; the
    type is "pointer" for any pointer."""
    body = re.search(r"typedef struct %s \{(.*?)\} %s;" % (name, name), text, re.S)
    assert body, f"no struct {name} in the headers"
    fields = []
    for line in re.sub(r"/\*.*?\*/", "", body.group(1), flags=re.S).split(";"):
        declaration = re.match(r"\s*(?:const\s+)?(\w+)\s*(\**)\s*(\w+)\s*(?:\[(\w+)\])?\s*$",
                               line)
        if declaration:
            c_type, pointer, field, count = declaration.groups()
            fields.append((field, "pointer" if pointer else c_type, count))
    return fields


def asserted(text, name):
    """The size and the offsets the headers' static assertions state for a record."""
    size = [int(n) for n in re.findall(r"sizeof\(%s\)\s*==\s*(\d+)" % name, text)]
    offsets = {f: int(n) for f, n in re.findall(r"offsetof\(%s,\s*(\w+)\)\s*==\s*(\d+)" % name,
                                                 text)}
    return size, offsets


@pytest.mark.parametrize("record", RECORDS, ids=lambda r: r.__name__)
def test_record_matches_the_header(record):
    text = header_text()
    declared = declared_fields(text, record.__name__)
    ours = [name for name, _ in record._fields_]
    assert ours == [name for name, _, _ in declared]
    constants = {"PCD_MAX_MEM_FILES": lib.MAX_MEM_FILES}
    records = {r.__name__: r for r in RECORDS}
    for name, c_type, count in declared:
        field_type = dict(record._fields_)[name]
        if count is not None:
            assert issubclass(field_type, ctypes.Array), name
            assert field_type._length_ == int(constants.get(count, count)), name
            field_type = field_type._type_
        if c_type == "pointer":
            assert field_type is ctypes.c_void_p, name
        else:
            assert field_type is (C_TYPES.get(c_type) or records[c_type]), name
    size, offsets = asserted(text, record.__name__)
    assert size or offsets, f"the headers assert nothing about {record.__name__}"
    for stated in size:
        assert ctypes.sizeof(record) == stated
    for name, offset in offsets.items():
        assert getattr(record, name).offset == offset, name
