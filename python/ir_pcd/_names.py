"""The names pcdtool takes for resolutions, formats and transforms, and their codes."""

from ._errors import ArgumentError
from . import _library as lib

RESOLUTIONS = ("Base/64", "Base/16", "Base/4", "Base", "4Base", "16Base", "64Base")
HIGHEST = "highest"

# Bit 2 turns by 90 degrees counter-clockwise, then bit 0 reverses the rows and bit 1 the
# columns.
TRANSFORMS = {
    "none": 0,
    "flip": 1,
    "mirror": 2,
    "rotate-180": 3,
    "rotate-90": 4,
    "transpose": 5,
    "transverse": 6,
    "rotate-270": 7,
    "upside-down": 1,
    "rotate-90-ccw": 4,
    "rotate-90-cw": 7,
}
UPRIGHT = "upright"

FORMATS = {"luma": lib.FORMAT_LUMA, "rgb": lib.FORMAT_BGR, "ycc": lib.FORMAT_YCC}


def _small_number(value, limit):
    """An int (not a bool) or a string of up to three digits, when it lies in 0..limit."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value if 0 <= value <= limit else None
    if isinstance(value, str) and value.isascii() and value.isdigit() and len(value) <= 3:
        number = int(value)
        return number if number <= limit else None
    return None


def _refuse(what, value, names):
    return ArgumentError(f"unknown {what} {value!r}; the {what}s are {names}", lib.BAD_PARAMETER)


def resolution_code(value):
    """A code 0-6, or HIGHEST."""
    code = _small_number(value, len(RESOLUTIONS) - 1)
    if code is not None:
        return code
    if isinstance(value, str):
        lowered = value.lower()
        if lowered == HIGHEST:
            return HIGHEST
        for code, name in enumerate(RESOLUTIONS):
            if lowered == name.lower():
                return code
    raise _refuse(
        "resolution", value, ", ".join(RESOLUTIONS) + " (or the codes 0-6), highest"
    )


def format_code(value):
    if isinstance(value, str) and value.lower() in FORMATS:
        return FORMATS[value.lower()]
    code = _small_number(value, 999)
    if code in FORMATS.values():
        return code
    raise _refuse("format", value, "rgb, luma and ycc (or the codes 11, 10, 12)")


def transform_code(value):
    """A code 0-7, or None for the picture's own orientation."""
    if value is None:
        return None
    code = _small_number(value, 7)
    if code is not None:
        return code
    if isinstance(value, str):
        lowered = value.lower()
        if lowered == UPRIGHT:
            return None
        if lowered in TRANSFORMS:
            return TRANSFORMS[lowered]
    raise _refuse(
        "transform", value, UPRIGHT + ", " + ", ".join(TRANSFORMS) + " (or the codes 0-7)"
    )
