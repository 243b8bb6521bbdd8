"""Photo CD Image Pacs as NumPy arrays, through libir_pcd.so.

    import ir_pcd
    ir_pcd.info("IMG0001.PCD")                  # what pcdtool info --json says of it
    pixels = ir_pcd.read("IMG0001.PCD")         # highest resolution, upright, (H, W, 3) RGB
    small = ir_pcd.read("IMG0001.PCD", "base/16", format="luma")
    with ir_pcd.PhotoCD("IMG0001.PCD") as picture:
        for strip in picture.strips(256, "16base"):
            ...

Resolutions are named as pcdtool names them ("Base/64", "Base/16", "Base/4", "Base", "4Base",
"16Base", "64Base", any letter case, or the codes 0-6) or "highest"; transforms "none", "flip",
"mirror", "rotate-180", "rotate-90", "transpose", "transverse", "rotate-270" (or 0-7), with None
(or "upright") for the picture's own orientation. 64Base comes from the extension set (INFO.IPE
and the class folders) found beside the picture, in IMAGES/IMG0001/ or PHOTO_CD/IPE/IMG0001/,
or in the folder `extension` names.

Failures raise ir_pcd.Error: FileError (an OSError) for files that cannot be opened or read,
ArgumentError (a ValueError) for arguments the toolkit cannot take; `status` holds the toolkit's
status code. The library is found beside the package when installed, in the build tree when the
package is run from there, or where the environment variable IR_PCD_LIBRARY names it.

The toolkit keeps process-wide caches and is not re-entrant: this package serialises every call
into it with one lock, so Python threads may use it freely (reads run one after another).
"""

from . import _library
from ._errors import ArgumentError, Error, FileError
from ._names import FORMATS, RESOLUTIONS, TRANSFORMS
from ._picture import PhotoCD, Resolution

__all__ = [
    "ArgumentError",
    "Error",
    "FileError",
    "FORMATS",
    "PhotoCD",
    "RESOLUTIONS",
    "Resolution",
    "TRANSFORMS",
    "info",
    "library_path",
    "read",
]

# The library in use.
library_path = _library.path


def info(path, extension=None):
    """The description of an Image Pac with the fields and names of `pcdtool info --json`:
    file, bytes, version, orientation (transform, text), extension_set, highest, width, height,
    resolutions (code, name, width, height, as shown) and fields (the non-empty header
    fields)."""
    with _library.lock, PhotoCD(path, extension=extension) as picture:
        return picture.info


def read(path, resolution="highest", format="rgb", transform=None, rect=None, extension=None,
         **adjustments):
    """One picture as a NumPy array; the arguments are those of PhotoCD.read, and `extension`
    names the folder of the extension set when it does not lie beside the picture."""
    # Held from open to close, so that pictures with extension sets never overlap.
    with _library.lock, PhotoCD(path, extension=extension) as picture:
        return picture.read(resolution, format, transform, rect, **adjustments)
