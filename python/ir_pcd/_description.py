"""The description of an Image Pac in the names and texts of `pcdtool info --json`."""

_ORIENTATION_TEXTS = {
    0: "upright as stored",
    4: "stored turned, shown turned 90 degrees counter-clockwise",
    3: "stored upside down, shown turned 180 degrees",
    7: "stored turned, shown turned 90 degrees clockwise",
}


def orientation_text(transform):
    return _ORIENTATION_TEXTS.get(transform, "unknown")


def _field_text(data):
    """Trailing zero bytes dropped; the bytes as text when all are printable, else in
    hexadecimal. None when nothing is left."""
    data = bytes(data).rstrip(b"\0")
    if not data:
        return None
    if all(0x20 <= b < 0x7F for b in data):
        return data.decode("ascii")
    return " ".join(f"{b:02x}" for b in data)


def _first_four(value):
    """The four header bytes a 64-bit field holds, as they lie in memory (little-endian)."""
    return value.to_bytes(8, "little")[:4]


def _one(value):
    return bytes([value])


def header_fields(info):
    """The non-empty fields of a PCDimageInfo, labelled by the header bytes they come from."""
    parts = [
        (9, 10, bytes(info.header_9)),
        (11, 12, bytes(info.header_11)),
        (13, 16, _first_four(info.header_13)),
        (17, 20, _first_four(info.header_17)),
        (21, 21, _one(info.header_21)),
        (22, 41, bytes(info.header_22)),
        (42, 61, bytes(info.header_42)),
        (62, 77, bytes(info.header_62)),
        (78, 81, bytes(info.header_78)),
        (82, 89, bytes(info.header_82)),
        (90, 109, bytes(info.header_90)),
        (110, 111, bytes(info.header_110)),
        (112, 131, bytes(info.header_112)),
        (132, 132, _one(info.header_132)),
        (133, 164, bytes(info.header_133)),
        (165, 224, bytes(info.header_165)),
        # Bytes 225-236 are the scene-balance block the colour record takes.
        (237, 330, bytes(info.scene_balance)[12:]),
        (331, 331, _one(info.header_331)),
        (332, 361, bytes(info.header_332)),
    ]
    fields = {}
    for first, last, data in parts:
        text = _field_text(data)
        if text is not None:
            fields[f"header bytes {first}-{last}"] = text
    return fields
