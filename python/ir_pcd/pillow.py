"""A Pillow plugin for Photo CD Image Pacs that reads every resolution.

    import ir_pcd.pillow
    from PIL import Image
    im = Image.open("IMG0001.PCD")      # highest resolution, upright, mode RGB
    im.draft("RGB", (400, 300))         # the smallest stored resolution at least that size
    im.thumbnail((400, 300))            # thumbnail() asks draft() itself

Importing this module registers the plugin ahead of Pillow's own Photo CD plugin, under the name
"IR_PCD" (Image.open(path, formats=["IR_PCD"]) asks for it alone); its images report the format
"PCD". 64Base is read when the picture's extension set lies beside it (see ir_pcd). `im.info`
holds the fields of ir_pcd.info, and "pcd_resolution" the name of the resolution it loads.
"""

from PIL import Image, ImageFile

from . import _library, _picture

FORMAT = "IR_PCD"
_SIGNATURE = b"PCD_IPI"
_HEADER = 2048


class PhotoCDImageFile(ImageFile.ImageFile):
    format = "PCD"
    format_description = "Photo CD Image Pac (every resolution)"

    def _open(self):
        # The signature lies in the second sector, beyond the bytes Pillow hands to accept().
        self.fp.seek(_HEADER)
        if self.fp.read(len(_SIGNATURE)) != _SIGNATURE:
            raise SyntaxError("not a Photo CD Image Pac")
        if self.filename:
            self._source = self.filename
        else:
            self.fp.seek(0)
            self._source = self.fp.read()
        # Opened only to be described: a picture with an extension set must not stay open, the
        # toolkit holds one such picture at a time.
        with _library.lock, _picture.PhotoCD(self._source) as picture:
            self.info.update(picture.info)
            self._resolutions = picture.resolutions
        self._choose(self._resolutions[-1])
        self.mode = "RGB"

    def _choose(self, resolution):
        self._resolution = resolution
        self._size = (resolution.width, resolution.height)
        self.info["pcd_resolution"] = resolution.name
        # A tile of its own marks the picture as not loaded yet; load() decodes it.
        self.tile = [("ir_pcd", (0, 0) + self._size, 0, None)]

    def draft(self, mode, size):
        """Chooses the smallest resolution whose width and height are at least `size` (the
        highest when none is), before the picture is loaded. Only mode RGB is delivered."""
        if not self.tile or size is None:
            return None
        wanted_width, wanted_height = size
        chosen = self._resolutions[-1]
        for resolution in self._resolutions:
            if resolution.width >= wanted_width and resolution.height >= wanted_height:
                chosen = resolution
                break
        self._choose(chosen)
        return self.mode, (0, 0) + self._size

    def load(self):
        if self.tile:
            with _library.lock, _picture.PhotoCD(self._source) as picture:
                pixels = picture.read(self._resolution.code)
            self.im = Image.fromarray(pixels, "RGB").im
            self.tile = []
            if getattr(self, "_exclusive_fp", False) and self._close_exclusive_fp_after_loading:
                self.fp.close()
            self.fp = None
        return Image.Image.load(self)


def register():
    """Registers the plugin ahead of all others; importing the module does it."""
    Image.register_open(FORMAT, PhotoCDImageFile)
    Image.register_extension(FORMAT, ".pcd")
    # Tried before every other plugin, Pillow's own Photo CD plugin included, whether or not
    # Pillow has loaded that one yet.
    Image.ID[:] = [FORMAT] + [known for known in Image.ID if known != FORMAT]


register()
