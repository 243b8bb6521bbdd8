"""Pictures made by the project's writer (through pcdtool), and pcdtool's decodes of them."""

import os
import subprocess

import numpy
import pytest
from PIL import Image


# File offset of the Image Pac header's attribute byte: bits 0-1 the stored orientation.
ATTRIBUTE_BYTE = 2048 + 1538
# Attribute bits 0-1 and the orientation they give.
ORIENTATION_BITS = {0: 0, 1: 4, 2: 3, 3: 7}


def pcdtool_path():
    path = os.environ.get("IR_PCD_PCDTOOL")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("IR_PCD_PCDTOOL must name the built pcdtool (the CTest test sets it)")
    return path


def run_pcdtool(*arguments):
    completed = subprocess.run(
        [pcdtool_path(), *map(str, arguments)], capture_output=True, text=True
    )
    if completed.returncode != 0:
        raise AssertionError(f"pcdtool {' '.join(map(str, arguments))}: {completed.stderr}")
    return completed.stdout


def textured(width, height):
    """Colour gradients with a fine pattern on top, so that every residual level has work:
    red grows to the right, green downwards, so a picture turned the wrong way shows."""
    y, x = numpy.mgrid[0:height, 0:width]
    pattern = ((x * 7 + y * 3) % 23) - 11
    channels = (
        40 + 170 * x // width + pattern,
        60 + 140 * y // height - pattern,
        200 - 120 * (x + y) // (width + height) + (x % 5) * 3,
    )
    return numpy.clip(numpy.stack(channels, axis=-1), 0, 255).astype(numpy.uint8)


def encode(folder, name, width, height):
    png = folder / f"{name}.png"
    Image.fromarray(textured(width, height)).save(png)
    pcd = folder / f"{name}.pcd"
    run_pcdtool("encode", png, pcd)
    return pcd


def with_orientation(source, target, bits):
    """A copy of an Image Pac whose header names another stored orientation."""
    data = bytearray(source.read_bytes())
    data[ATTRIBUTE_BYTE] = (data[ATTRIBUTE_BYTE] & ~3) | bits
    target.write_bytes(bytes(data))
    return target


class Pictures:
    """Pictures made on first use:
    base      Base only, upright as stored
    base_180  the same, stored upside down (orientation 3)
    upright4  up to 4Base, stored turned (orientation 4)
    sample16  pcdtool's sample up to 16Base, upright as stored
    sample16_cw  the same, stored turned the other way (orientation 7)"""

    def __init__(self, folder):
        self.folder = folder
        self.made = {}

    def __getitem__(self, name):
        if name not in self.made:
            self.made[name] = getattr(self, "_" + name)()
        return self.made[name]

    def _base(self):
        return encode(self.folder, "base", 768, 512)

    def _base_180(self):
        return with_orientation(self["base"], self.folder / "base_180.pcd", 2)

    def _upright4(self):
        return encode(self.folder, "upright4", 1024, 1536)

    def _sample16(self):
        path = self.folder / "sample16.pcd"
        run_pcdtool("sample", "--highest", "16base", path)
        return path

    def _sample16_cw(self):
        return with_orientation(self["sample16"], self.folder / "sample16_cw.pcd", 3)


@pytest.fixture(scope="session")
def pictures(tmp_path_factory):
    return Pictures(tmp_path_factory.mktemp("pictures"))


class Conversions:
    """pcdtool convert's output as an array, made once per set of options."""

    def __init__(self, folder):
        self.folder = folder
        self.done = {}

    def __call__(self, picture, resolution, transform=None, format="rgb", *options):
        key = (str(picture), resolution, transform, format, options)
        if key not in self.done:
            suffix = ".pgm" if format == "luma" else ".ppm"
            output = self.folder / f"conversion{len(self.done)}{suffix}"
            run_pcdtool(
                "convert",
                "-r",
                resolution,
                "-t",
                "upright" if transform is None else transform,
                "-f",
                format,
                *options,
                picture,
                output,
            )
            with Image.open(output) as image:
                self.done[key] = numpy.asarray(image)
            output.unlink()
        return self.done[key]


@pytest.fixture(scope="session")
def converted(tmp_path_factory):
    return Conversions(tmp_path_factory.mktemp("conversions"))


def transformed(stored, code):
    """A picture as stored, put through a transform code: bit 2 turns it by 90 degrees
    counter-clockwise, then bit 0 reverses the rows and bit 1 the columns."""
    if code & 4:
        stored = numpy.rot90(stored)
    if code & 1:
        stored = stored[::-1]
    if code & 2:
        stored = stored[:, ::-1]
    return stored


def assert_same_pixels(actual, expected):
    assert actual.dtype == numpy.uint8
    assert actual.shape == expected.shape
    differing = numpy.count_nonzero(actual != expected)
    assert differing == 0, f"{differing} samples differ"

