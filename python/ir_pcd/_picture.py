"""An open Image Pac and what is read from it."""

import ctypes
import errno
import operator
import os
import weakref
from typing import NamedTuple

import numpy

from . import _description, _extension, _names
from . import _library as lib
from ._errors import ArgumentError, FileError, toolkit_failure

# The toolkit keeps sizes in 32 bits.
_LARGEST_FILE = 0x7FFFFFFF
# Header sector and the sector before it.
_HEADER_END = 2 * 2048
_INT16 = (-32768, 32767)


class Resolution(NamedTuple):
    """One resolution a picture offers; width and height as delivered upright."""

    code: int
    name: str
    width: int
    height: int


def _stored_size(code):
    """Columns and rows of a resolution as stored (landscape)."""
    return 3 << (code + 5), 1 << (code + 6)


def _delivered_size(code, transform):
    columns, rows = _stored_size(code)
    return (rows, columns) if transform & 4 else (columns, rows)


def _integer(value, what):
    if isinstance(value, bool):
        raise ArgumentError(f"{what} must be an integer, not {value!r}", lib.BAD_PARAMETER)
    try:
        return operator.index(value)
    except TypeError:
        raise ArgumentError(
            f"{what} must be an integer, not {value!r}", lib.BAD_PARAMETER
        ) from None


def _int16(value, what):
    number = _integer(value, what)
    if not _INT16[0] <= number <= _INT16[1]:
        raise ArgumentError(
            f"{what} {number} lies outside {_INT16[0]} to {_INT16[1]}", lib.BAD_PARAMETER
        )
    return number


class _Request(NamedTuple):
    resolution: int
    format: int
    transform: int
    rect: tuple  # left, top, right, bottom of the delivered picture
    buttons: lib.PCDcolorButtons
    sharpen: bool
    sharpen_filter: tuple  # or None for the toolkit's own

    @property
    def components(self):
        return 1 if self.format == lib.FORMAT_LUMA else 3

    def shape(self, rows, width=None):
        """Of an array of rows of the rectangle, or of that width."""
        if width is None:
            width = self.rect[2] - self.rect[0]
        return (rows, width) if self.components == 1 else (rows, width, 3)


def _text_path(path):
    """A path-like as text."""
    path = os.fspath(path)
    return os.fsdecode(path) if isinstance(path, bytes) else path


def _read_file(path, limit):
    try:
        with open(path, "rb") as file:
            data = file.read(limit + 1)
    except OSError as error:
        raise FileError(
            f"cannot open {path}: {error.strerror}", filename=path, errno=error.errno
        ) from error
    if len(data) > limit:
        raise FileError(f"cannot open {path}: larger than {limit} bytes", filename=path)
    return data


def _address(data):
    """The address of a bytes object's own buffer, which lives as long as the object."""
    return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value


class _OpenImage:
    """The toolkit's image and the memory it reads from; released once, by close() or when
    the PhotoCD goes."""

    extension_images = 0  # images of the process opened with an extension set

    def __init__(self):
        self.image = None
        self.memory = []  # bytes a memory image reads from, and its descriptor
        self.with_extension = False

    def close(self):
        with lib.lock:
            if self.image is not None:
                lib.library.PCDclose(self.image)
                self.image = None
                if self.with_extension:
                    _OpenImage.extension_images -= 1
            self.memory = []


class PhotoCD:
    """An open Image Pac: a path, or the bytes of one.

    The extension set (INFO.IPE and class folders, for 64Base) is looked for beside a picture
    given by path as pcdtool looks for it, unless `extension` names its folder. Only one picture
    opened with an extension set can be open at a time in a process (the toolkit keeps one table
    of extension files); ir_pcd.read and ir_pcd.info open and close within one call.

    Use it as a context manager, or call close(); every call is serialised with all others of
    the process, so threads may share it. `file` is the path (None for bytes), `extension` the
    folder of the extension set in use (None without one).
    """

    def __init__(self, source, extension=None):
        self._open = _OpenImage()
        self._finalizer = weakref.finalize(self, self._open.close)
        if isinstance(source, (bytes, bytearray, memoryview)):
            self.file = None
            self._name = "the Image Pac in memory"
            data = bytes(source)
            folder = _text_path(extension) if extension is not None else None
            with lib.lock:
                self._open_memory(data, folder)
        else:
            path = _text_path(source)
            self.file = path
            self._name = path
            with lib.lock:
                self._open_path(path, extension)
        with lib.lock:
            self._describe()

    # Opening.

    def _open_path(self, path, extension):
        if extension is not None:
            folder = _text_path(extension)
            if not os.path.isdir(folder):
                raise FileError(
                    f"the extension folder {folder} does not exist",
                    filename=folder,
                    errno=errno.ENOENT,
                )
        else:
            folder = _extension.folder_of(path)
        if folder is not None:
            self._open_memory(_read_file(path, _LARGEST_FILE), folder)
            return
        if os.path.isdir(path):
            raise FileError(
                f"cannot open {path}: it is a folder", filename=path, errno=errno.EISDIR
            )
        # Opened as a plain read stream: the toolkit's own file adapter announces every file it
        # opens on standard output.
        stream = lib.library.qmxOpen(os.fsencode(path), None, lib.QMX_MODE_READ)
        if not stream:
            error = None
            try:
                with open(path, "rb"):
                    pass
            except OSError as refused:
                error = refused
            reason = error.strerror if error is not None else "the stream cannot be opened"
            raise FileError(
                f"cannot open {path}: {reason}",
                filename=path,
                errno=error.errno if error is not None else None,
            )
        self._size = os.path.getsize(path)
        image = lib.PCDimageHandle()
        # PCDopen closes the stream itself when it fails.
        status = lib.library.PCDopen(stream, None, ctypes.byref(image))
        if status != lib.SUCCESS:
            raise toolkit_failure(status, f"{path} is not a readable Image Pac", path)
        self._open.image = image
        self.extension = None

    def _open_memory(self, data, folder):
        if len(data) < _HEADER_END:
            raise FileError(
                f"{self._name} is not a readable Image Pac: too short for its header",
                lib.READ_FAILED,
                self.file,
            )
        if len(data) > _LARGEST_FILE:
            raise FileError(
                f"{self._name} is larger than {_LARGEST_FILE} bytes", filename=self.file
            )
        descriptor = lib.PCDmemDescriptor()
        descriptor.data = _address(data)
        descriptor.length = len(data)
        memory = [data, descriptor]
        size = len(data)
        if folder is not None:
            files = _extension.files_of(folder)
            if len(files) > lib.MAX_MEM_FILES:
                raise FileError(
                    f"the extension set of {self._name} has {len(files)} files; at most "
                    f"{lib.MAX_MEM_FILES} can be opened with a picture",
                    filename=folder,
                )
            for kind, file_class, name, path in files:
                encoded = os.fsencode(name)
                if len(encoded) >= lib.PCDmemFile.name.size:
                    raise FileError(f"extension file name too long: {path}", filename=path)
                contents = _read_file(path, _LARGEST_FILE)
                memory.append(contents)
                size += len(contents)
                entry = descriptor.files[descriptor.file_count]
                entry.data = _address(contents)
                entry.size = len(contents)
                entry.kind = kind
                entry.file_class = file_class
                entry.name = encoded
                descriptor.file_count += 1
        image = lib.PCDimageHandle()
        status = lib.library.PCDmemOpen(ctypes.byref(descriptor), ctypes.byref(image))
        if status != lib.SUCCESS:
            what = f"{self._name} is not a readable Image Pac"
            if folder is not None:
                what = f"{self._name} with its extension set {folder} is not readable"
                if status == lib.EXTENSION_OPEN_FAILED and _OpenImage.extension_images > 0:
                    what += " (another picture with an extension set is open in this process)"
            raise toolkit_failure(status, what, self.file)
        self._open.image = image
        self._open.memory = memory
        if folder is not None:
            self._open.with_extension = True
            _OpenImage.extension_images += 1
        self._size = size
        self.extension = folder

    def _describe(self):
        image = self._open.image
        record = lib.PCDimageInfo()
        orientation = ctypes.c_uint32()
        mask = ctypes.c_uint64()
        count = ctypes.c_uint16()
        status = lib.library.PCDreadImageInfo(image, ctypes.byref(record))
        if status == lib.SUCCESS:
            status = lib.library.PCDgetRotation(image, ctypes.byref(orientation))
        if status == lib.SUCCESS:
            status = lib.library.PCDgetCount(image, ctypes.byref(mask), ctypes.byref(count))
        if status != lib.SUCCESS:
            self.close()
            raise toolkit_failure(status, f"cannot describe {self._name}", self.file)
        self._record = record
        self._orientation = orientation.value
        offered = [c for c in range(len(_names.RESOLUTIONS)) if (mask.value >> c) & 1]
        self._resolutions = tuple(
            Resolution(c, _names.RESOLUTIONS[c], *_delivered_size(c, self._orientation))
            for c in offered
        )

    # What the picture is.

    @property
    def closed(self):
        return self._open.image is None

    @property
    def resolutions(self):
        """The resolutions offered (the extension set's included), lowest first."""
        return self._resolutions

    @property
    def orientation(self):
        """The transform code that shows the picture upright: 0, 4 (turned 90 degrees counter-
        clockwise), 3 (180 degrees) or 7 (90 degrees clockwise). Reads apply it unless given
        another transform."""
        return self._orientation

    @property
    def info(self):
        """The fields of `pcdtool info --json` for this picture."""
        highest = self._resolutions[-1]
        return {
            "file": self.file,
            "bytes": self._size,
            "version": f"{self._record.version[0]}.{self._record.version[1]}",
            "orientation": {
                "transform": self._orientation,
                "text": _description.orientation_text(self._orientation),
            },
            "extension_set": self.extension is not None,
            "highest": highest.name,
            "width": highest.width,
            "height": highest.height,
            "resolutions": [
                {"code": r.code, "name": r.name, "width": r.width, "height": r.height}
                for r in self._resolutions
            ],
            "fields": _description.header_fields(self._record),
        }

    def resolution(self, value="highest"):
        """The Resolution for a name ("Base/64" ... "64Base", "highest") or code 0-6;
        ArgumentError when the picture does not offer it."""
        code = _names.resolution_code(value)
        if code == _names.HIGHEST:
            return self._resolutions[-1]
        for offered in self._resolutions:
            if offered.code == code:
                return offered
        raise ArgumentError(
            f"{self._name} does not offer {_names.RESOLUTIONS[code]}; it offers "
            + ", ".join(r.name for r in self._resolutions),
            lib.BAD_PARAMETER,
        )

    # Reading.

    def read(
        self,
        resolution="highest",
        format="rgb",
        transform=None,
        rect=None,
        *,
        brightness=0,
        red=0,
        green=0,
        blue=0,
        saturation=0,
        out_of_range="clamp",
        scene_balance=False,
        sharpen=False,
        sharpen_filter=None,
    ):
        """The picture, or the rectangle (left, top, right, bottom) of it, as a numpy array of
        bytes: (height, width, 3) R, G, B for "rgb", (height, width) for "luma", (height,
        width, 3) Y, C1, C2 for "ycc". `transform` None shows the picture upright; else a name
        ("none", "rotate-90", "mirror", ...) or code 0-7 applied to the picture as stored.

        Colour buttons (int16): brightness (every 10 multiply all channels by 1.15931), red,
        green, blue (balance), saturation (chroma gain 1 + 0.005 x value); out_of_range "clamp"
        or "mark" (paint pixels out of range in red or blue); scene_balance applies the Image
        Pac's scene-balance gains. sharpen sharpens the luma of 4Base and above, with
        sharpen_filter (previous, own, next weight, divisor) or the toolkit's -250, 1500, -250,
        1000."""
        request = self._request(
            resolution,
            format,
            transform,
            rect,
            brightness,
            red,
            green,
            blue,
            saturation,
            out_of_range,
            scene_balance,
            sharpen,
            sharpen_filter,
        )
        left, top, right, bottom = request.rect
        pixels = numpy.empty(request.shape(bottom - top), numpy.uint8)
        if pixels.size:
            with lib.lock:
                self._deliver(request, top, bottom, pixels)
        return pixels

    def strips(
        self,
        rows,
        resolution="highest",
        format="rgb",
        transform=None,
        rect=None,
        **adjustments,
    ):
        """The same picture as read(), in arrays of `rows` rows (the last may have fewer), top
        to bottom, each decoded when it is asked for."""
        rows = _integer(rows, "rows")
        if rows < 1:
            raise ArgumentError(f"rows must be 1 or more, not {rows}", lib.BAD_PARAMETER)
        request = self._request(resolution, format, transform, rect, **adjustments)
        return self._strips(request, rows)

    def _strips(self, request, rows):
        left, top, right, bottom = request.rect
        if left == right:
            return
        for first in range(top, bottom, rows):
            last = min(first + rows, bottom)
            pixels = numpy.empty(request.shape(last - first), numpy.uint8)
            with lib.lock:
                self._deliver(request, first, last, pixels)
            yield pixels

    def _request(
        self,
        resolution,
        format,
        transform,
        rect,
        brightness=0,
        red=0,
        green=0,
        blue=0,
        saturation=0,
        out_of_range="clamp",
        scene_balance=False,
        sharpen=False,
        sharpen_filter=None,
    ):
        self._check_open()
        chosen = self.resolution(resolution)
        code = _names.transform_code(transform)
        if code is None:
            code = self._orientation
        width, height = _delivered_size(chosen.code, code)
        if rect is None:
            area = (0, 0, width, height)
        else:
            try:
                area = tuple(_integer(v, "a rect value") for v in rect)
            except TypeError:
                area = ()
            if len(area) != 4:
                raise ArgumentError(
                    f"rect must be (left, top, right, bottom), not {rect!r}", lib.BAD_PARAMETER
                )
            left, top, right, bottom = area
            if not (0 <= left <= right <= width and 0 <= top <= bottom <= height):
                raise ArgumentError(
                    f"rect {area} does not lie within the {width} x {height} picture",
                    lib.BAD_PARAMETER,
                )
        if out_of_range not in ("clamp", "mark"):
            raise ArgumentError(
                f"out_of_range must be 'clamp' or 'mark', not {out_of_range!r}",
                lib.BAD_PARAMETER,
            )
        buttons = lib.PCDcolorButtons(
            _int16(brightness, "brightness"),
            _int16(red, "red"),
            _int16(green, "green"),
            _int16(blue, "blue"),
            _int16(saturation, "saturation"),
            1 if out_of_range == "mark" else 0,
            1 if scene_balance else 0,
        )
        if sharpen_filter is not None:
            try:
                words = tuple(_int16(v, "a sharpen_filter word") for v in sharpen_filter)
            except TypeError:
                words = ()
            if len(words) != 4 or words[3] == 0:
                raise ArgumentError(
                    "sharpen_filter must be four int16 words (previous, own, next weight, "
                    f"divisor not 0), not {sharpen_filter!r}",
                    lib.BAD_PARAMETER,
                )
            sharpen_filter = words
        return _Request(
            chosen.code,
            _names.format_code(format),
            code,
            area,
            buttons,
            bool(sharpen),
            sharpen_filter,
        )

    def _check_open(self):
        if self.closed:
            raise ArgumentError(f"{self._name} is closed", lib.BAD_PARAMETER)

    def _deliver(self, request, top, bottom, pixels):
        """Rows top to bottom of the request's rectangle into pixels; the lock is held."""
        self._check_open()
        self._apply(request)
        left, _, right, _ = request.rect
        wider = self._sharpening_context(request, (left, top, right, bottom))
        if wider is None:
            self._get_block(request, (left, top, right, bottom), pixels)
            return
        wide_left, wide_top, wide_right, wide_bottom = wider
        block = numpy.empty(
            request.shape(wide_bottom - wide_top, wide_right - wide_left), numpy.uint8
        )
        self._get_block(request, wider, block)
        rows = slice(top - wide_top, bottom - wide_top)
        pixels[...] = block[rows, left - wide_left : right - wide_left]

    def _apply(self, request):
        """Sets every parameter a read depends on: an earlier read may have changed any."""
        image = self._open.image
        library = lib.library
        filter_words = None
        if request.sharpen_filter is not None:
            filter_words = (ctypes.c_int16 * 4)(*request.sharpen_filter)
        # Format 11 comes as blue, green, red. Written with a plane offset of -1 from the third
        # byte of each pixel (where _get_block starts), it lands red first.
        plane_offset = -1 if request.format == lib.FORMAT_BGR else 1
        statuses = (
            library.PCDsetResolution(image, request.resolution),
            library.PCDsetFormat(image, request.format),
            library.PCDsetPlaneColumn(image, plane_offset, request.components),
            library.PCDsetTransform(image, request.transform),
            library.PCDsetSharpen(image, 1 if request.sharpen else 0),
            # None restores the toolkit's own filter.
            library.PCDsetSharpenFilter(image, filter_words),
            library.PCDsetColorButtons(image, ctypes.byref(request.buttons)),
        )
        for status in statuses:
            if status != lib.SUCCESS:
                raise toolkit_failure(
                    status, f"cannot set up the decoding of {self._name}", self.file
                )

    def _sharpening_context(self, request, area):
        """The toolkit sharpens each row of a block as stored and keeps the pixels at the block's
        ends as they are, so a part of the picture comes out sharpened as in the whole picture
        only when its block has one more pixel on each side along the stored rows (output rows
        when the transform turns the picture, output columns otherwise). That wider area, or
        None when the area needs none."""
        if not request.sharpen or request.resolution < 4:
            return None
        left, top, right, bottom = area
        width, height = _delivered_size(request.resolution, request.transform)
        if request.transform & 4:
            wider = (left, max(top - 1, 0), right, min(bottom + 1, height))
        else:
            wider = (max(left - 1, 0), top, min(right + 1, width), bottom)
        return None if wider == area else wider

    def _get_block(self, request, area, pixels):
        """The area (left, top, right, bottom) into pixels, a C-ordered array of its shape."""
        left, top, right, bottom = area
        block = lib.PCDrect(top, left, bottom, right)
        components = request.components
        # Red, the last component the toolkit writes, goes first (see _apply).
        start = pixels.ctypes.data + (2 if request.format == lib.FORMAT_BGR else 0)
        status = lib.library.PCDgetBlock(
            self._open.image, ctypes.byref(block), start, (right - left) * components
        )
        if status != lib.SUCCESS:
            raise toolkit_failure(
                status, f"cannot decode rows {top}-{bottom - 1} of {self._name}", self.file
            )

    # Closing.

    def close(self):
        """Releases the picture; reading it afterwards raises ArgumentError."""
        self._finalizer()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else self._resolutions[-1].name
        return f"<ir_pcd.PhotoCD {self._name!r} {state}>"
