"""libir_pcd.so through ctypes: where it is found, the records it exchanges, the functions used.

The records mirror include/ir_pcd/pcd_types.h and pcd_colour.h field for field; the tests compare
their sizes and offsets with the values the headers assert.

The toolkit keeps process-wide caches (colour tables, Huffman tables, the extension's file
table, the row readers' state), so only one call may run in it at a time. Every call made by
this package holds `lock`.
"""

import ctypes
import os
import threading

lock = threading.RLock()

# Photo CD statuses.
SUCCESS = 0
NO_SIGNATURE = 3000
BAD_PARAMETER = 3001
UNSUPPORTED_FILE = 3002
ABORTED = 3003
READ_FAILED = 3007
SEEK_FAILED = 3009
EXTENSION_OPEN_FAILED = 3010
NO_MEMORY = 3016
RESOLUTION_NOT_OFFERED = 3019

FORMAT_LUMA = 10
FORMAT_BGR = 11
FORMAT_YCC = 12

MAX_MEM_FILES = 20
QMX_MODE_READ = 0

_LIBRARY_NAME = "libir_pcd.so.1"


class PCDrect(ctypes.Structure):
    """Top, left, bottom, right; bottom and right exclusive."""

    _fields_ = [
        ("top", ctypes.c_int16),
        ("left", ctypes.c_int16),
        ("bottom", ctypes.c_int16),
        ("right", ctypes.c_int16),
    ]


class PCDmemFile(ctypes.Structure):
    _fields_ = [
        ("data", ctypes.c_void_p),
        ("size", ctypes.c_int32),
        ("kind", ctypes.c_uint32),
        ("file_class", ctypes.c_uint32),
        ("name", ctypes.c_char * 200),
        ("path", ctypes.c_char * 260),
    ]


class PCDmemDescriptor(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char * 200),
        ("data", ctypes.c_void_p),
        ("length", ctypes.c_int32),
        ("file_count", ctypes.c_int32),
        ("files", PCDmemFile * MAX_MEM_FILES),
    ]


class PCDimageInfo(ctypes.Structure):
    """Header bytes 7-361 in file byte order; the two 64-bit fields hold four bytes each."""

    _fields_ = [
        ("version", ctypes.c_uint8 * 2),
        ("header_9", ctypes.c_uint8 * 2),
        ("header_11", ctypes.c_uint8 * 2),
        ("header_13", ctypes.c_uint64),
        ("header_17", ctypes.c_uint64),
        ("header_21", ctypes.c_uint8),
        ("header_22", ctypes.c_uint8 * 20),
        ("header_42", ctypes.c_uint8 * 20),
        ("header_62", ctypes.c_uint8 * 16),
        ("header_78", ctypes.c_uint8 * 4),
        ("header_82", ctypes.c_uint8 * 8),
        ("header_90", ctypes.c_uint8 * 20),
        ("header_110", ctypes.c_uint8 * 2),
        ("header_112", ctypes.c_uint8 * 20),
        ("header_132", ctypes.c_uint8),
        ("header_133", ctypes.c_uint8 * 32),
        ("header_165", ctypes.c_uint8 * 60),
        ("scene_balance", ctypes.c_uint8 * 106),
        ("header_331", ctypes.c_uint8),
        ("header_332", ctypes.c_uint8 * 30),
    ]


class PCDcolorButtons(ctypes.Structure):
    _fields_ = [
        ("brightness", ctypes.c_int16),
        ("red", ctypes.c_int16),
        ("green", ctypes.c_int16),
        ("blue", ctypes.c_int16),
        ("saturation", ctypes.c_int16),
        ("outOfRange", ctypes.c_uint16),
        ("sceneBalance", ctypes.c_int16),
    ]


# An image is the address of a word that points at its record.
PCDimageHandle = ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p))
_status = ctypes.c_int64
_image = PCDimageHandle
_bytes = ctypes.POINTER(ctypes.c_uint8)

# name: (result, argument types)
_PROTOTYPES = {
    "qmxOpen": (ctypes.c_void_p, [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_uint32]),
    "qmxClose": (ctypes.c_int32, [ctypes.c_void_p]),
    "PCDopen": (_status, [ctypes.c_uint64, ctypes.c_void_p, ctypes.POINTER(_image)]),
    "PCDmemOpen": (_status, [ctypes.POINTER(PCDmemDescriptor), ctypes.POINTER(_image)]),
    "PCDclose": (_status, [_image]),
    "PCDreadImageInfo": (_status, [_image, ctypes.POINTER(PCDimageInfo)]),
    "PCDgetRotation": (_status, [_image, ctypes.POINTER(ctypes.c_uint32)]),
    "PCDgetCount": (
        _status,
        [_image, ctypes.POINTER(ctypes.c_uint64), ctypes.POINTER(ctypes.c_uint16)],
    ),
    "PCDsetResolution": (_status, [_image, ctypes.c_uint32]),
    "PCDsetFormat": (_status, [_image, ctypes.c_uint32]),
    "PCDsetPlaneColumn": (_status, [_image, ctypes.c_int64, ctypes.c_int16]),
    "PCDsetTransform": (_status, [_image, ctypes.c_uint32]),
    "PCDgetSize": (_status, [_image, ctypes.POINTER(PCDrect)]),
    "PCDsetSharpen": (_status, [_image, ctypes.c_uint8]),
    "PCDsetSharpenFilter": (_status, [_image, ctypes.POINTER(ctypes.c_int16)]),
    "PCDsetColorButtons": (_status, [_image, ctypes.POINTER(PCDcolorButtons)]),
    "PCDgetBlock": (_status, [_image, ctypes.POINTER(PCDrect), ctypes.c_void_p, ctypes.c_int64]),
}


def _candidates():
    """Where to look, in order: IR_PCD_LIBRARY, the place the build or install recorded, and
    the dynamic loader's own search."""
    named = os.environ.get("IR_PCD_LIBRARY")
    if named:
        return [named], True
    found = []
    try:
        from . import _location
    except ImportError:
        _location = None
    if _location is not None:
        recorded = _location.LIBRARY
        if not os.path.isabs(recorded):
            recorded = os.path.normpath(os.path.join(os.path.dirname(__file__), recorded))
        found.append(recorded)
    found.append(_LIBRARY_NAME)
    return found, False


def _load():
    tried = []
    candidates, named = _candidates()
    for candidate in candidates:
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({error})")
            continue
        for name, (result, arguments) in _PROTOTYPES.items():
            try:
                function = getattr(library, name)
            except AttributeError:
                raise ImportError(f"{candidate} is not libir_pcd.so: it has no {name}") from None
            function.restype = result
            function.argtypes = arguments
        return library, candidate
    source = "IR_PCD_LIBRARY names" if named else "looked for"
    raise ImportError(
        "ir_pcd cannot load libir_pcd.so; " + source + ": " + "; ".join(tried)
    )


library, path = _load()
