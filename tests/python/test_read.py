"""ir_pcd.read, PhotoCD and ir_pcd.info against what pcdtool delivers for the same pictures."""

import json

import numpy
import pytest

import ir_pcd
from conftest import assert_same_pixels, run_pcdtool

TRANSFORMS = [None, 0, 1, 2, 3, 4, 5, 6, 7]

# (picture, resolutions, transforms): every resolution each picture holds, each in every
# transform, upright (None) included.
EVERY_RESOLUTION = [
    ("base", [0, 1, 2, 3], TRANSFORMS),
    ("base_180", [1, 3], [None, 0, 5]),
    ("upright4", [0, 1, 2, 3, 4], TRANSFORMS),
    ("sample16", [4, 5], TRANSFORMS),
    ("sample16_cw", [0, 3, 5], [None, 2]),
]


@pytest.mark.parametrize(
    "name, resolution, transform",
    [(n, r, t) for n, rs, ts in EVERY_RESOLUTION for r in rs for t in ts],
)
def test_read_equals_pcdtool_convert(pictures, converted, name, resolution, transform):
    picture = pictures[name]
    expected = converted(picture, resolution, transform)
    assert_same_pixels(ir_pcd.read(picture, resolution, transform=transform), expected)


@pytest.mark.parametrize(
    "name, resolution, transform, format",
    [
        ("base", "base", None, "luma"),
        ("base", "base", "rotate-90", "ycc"),
        ("upright4", "4base", None, "ycc"),
        ("sample16", "16base", None, "luma"),
        ("sample16", "16base", "transverse", "ycc"),
    ],
)
def test_luma_and_ycc_equal_pcdtool_convert(pictures, converted, name, resolution, transform,
                                            format):
    picture = pictures[name]
    expected = converted(picture, resolution, transform, format)
    assert_same_pixels(ir_pcd.read(picture, resolution, format, transform), expected)


@pytest.mark.parametrize("resolution", ["base", "4base"])
def test_colour_buttons_and_sharpening_equal_pcdtool_convert(pictures, converted, resolution):
    picture = pictures["upright4"]
    # As stored: pcdtool's strips then cut no sharpened row (see the test below).
    expected = converted(
        picture, resolution, "none", "rgb",
        "--brightness", "10", "--red", "-5", "--blue", "7", "--saturation", "30",
        "--scene-balance", "--sharpen",
    )
    plain = ir_pcd.read(picture, resolution, transform="none")
    adjusted = ir_pcd.read(
        picture, resolution, transform="none", brightness=10, red=-5, blue=7, saturation=30,
        scene_balance=True, sharpen=True,
    )
    assert_same_pixels(adjusted, expected)
    assert numpy.count_nonzero(adjusted != plain) > adjusted.size // 2


@pytest.mark.parametrize("transform", [None, "none", "transverse"])
def test_sharpened_parts_are_parts_of_the_sharpened_picture(pictures, transform):
    # The toolkit sharpens the rows of each block and leaves the ends of every block row alone:
    # parts are read with a pixel more on each side so that they match the whole picture.
    with ir_pcd.PhotoCD(pictures["upright4"]) as picture:
        whole = picture.read("4base", transform=transform, sharpen=True)
        strips = list(picture.strips(100, "4base", transform=transform, sharpen=True))
        part = picture.read("4base", transform=transform, rect=(7, 9, 300, 250), sharpen=True)
    assert_same_pixels(numpy.concatenate(strips), whole)
    assert_same_pixels(part, whole[9:250, 7:300])
    plain = ir_pcd.read(pictures["upright4"], "4base", transform=transform)
    assert numpy.count_nonzero(whole != plain) > 0


def test_identity_sharpen_filter_changes_nothing(pictures):
    picture = pictures["upright4"]
    plain = ir_pcd.read(picture, "4base")
    assert_same_pixels(
        ir_pcd.read(picture, "4base", sharpen=True, sharpen_filter=(0, 1000, 0, 1000)), plain
    )
    assert numpy.count_nonzero(ir_pcd.read(picture, "4base", sharpen=True) != plain) > 0


def test_out_of_range_mark_paints_only_clipped_pixels(pictures):
    picture = pictures["base"]
    clamped = ir_pcd.read(picture, "base", saturation=1000)
    marked = ir_pcd.read(picture, "base", saturation=1000, out_of_range="mark")
    changed = numpy.any(clamped != marked, axis=-1)
    red = numpy.all(marked == (255, 0, 0), axis=-1)
    blue = numpy.all(marked == (0, 0, 255), axis=-1)
    assert numpy.count_nonzero(changed) > 0
    assert numpy.all(red[changed] | blue[changed])


@pytest.mark.parametrize(
    "name, resolution, transform, rect",
    [
        ("base", "base", None, (0, 0, 1, 1)),
        ("base", "base", 5, (100, 200, 357, 203)),
        ("base", "base/64", 6, (0, 90, 64, 96)),
        ("upright4", "4base", None, (1020, 1530, 1024, 1536)),
        ("upright4", "4base", 3, (3, 700, 900, 713)),
        ("sample16", "16base", None, (0, 0, 5, 3)),
        ("sample16", "16base", 7, (1000, 3000, 1031, 3072)),
        ("sample16", "16base", 2, (2900, 1000, 3072, 1200)),
    ],
)
def test_rect_is_that_part_of_the_picture(pictures, name, resolution, transform, rect):
    picture = pictures[name]
    left, top, right, bottom = rect
    whole = ir_pcd.read(picture, resolution, transform=transform)
    part = ir_pcd.read(picture, resolution, transform=transform, rect=rect)
    assert_same_pixels(part, whole[top:bottom, left:right])


def test_empty_rect_gives_an_empty_array(pictures):
    part = ir_pcd.read(pictures["base"], "base", rect=(10, 20, 10, 30))
    assert part.shape == (10, 0, 3)


@pytest.mark.parametrize(
    "name, rows, resolution, transform, format, rect",
    [
        ("base", 100, "base", None, "rgb", None),
        ("upright4", 128, "4base", None, "luma", None),
        ("upright4", 77, "4base", "transpose", "rgb", (10, 20, 900, 1001)),
        ("sample16", 512, "16base", None, "ycc", None),
    ],
)
def test_strips_put_together_are_the_picture(pictures, name, rows, resolution, transform,
                                             format, rect):
    with ir_pcd.PhotoCD(pictures[name]) as picture:
        whole = picture.read(resolution, format, transform, rect)
        strips = list(picture.strips(rows, resolution, format, transform, rect))
    assert [len(s) for s in strips[:-1]] == [rows] * (len(strips) - 1)
    assert 0 < len(strips[-1]) <= rows
    assert_same_pixels(numpy.concatenate(strips), whole)


@pytest.mark.parametrize("name", ["base", "base_180", "upright4", "sample16", "sample16_cw"])
def test_info_equals_pcdtool_info_json(pictures, name):
    picture = str(pictures[name])
    assert ir_pcd.info(picture) == json.loads(run_pcdtool("info", "--json", picture))


def test_photocd_offers_its_resolutions_and_orientation(pictures):
    with ir_pcd.PhotoCD(pictures["upright4"]) as picture:
        assert picture.orientation == 4
        assert [tuple(r) for r in picture.resolutions] == [
            (0, "Base/64", 64, 96),
            (1, "Base/16", 128, 192),
            (2, "Base/4", 256, 384),
            (3, "Base", 512, 768),
            (4, "4Base", 1024, 1536),
        ]
        assert picture.read().shape == (1536, 1024, 3)
        # Settings of one read do not stay for the next.
        turned = picture.read("base", transform=0)
        assert turned.shape == (512, 768, 3)
        assert picture.read("base").shape == (768, 512, 3)
        assert not picture.closed
    assert picture.closed
    with pytest.raises(ir_pcd.ArgumentError, match="closed"):
        picture.read()


@pytest.mark.parametrize(
    "resolution, code",
    [("Base/64", 0), ("base/16", 1), ("BASE/4", 2), ("base", 3), ("4base", 4), (4, 4), ("4", 4),
     ("highest", 4)],
)
def test_resolution_names_and_codes(pictures, resolution, code):
    with ir_pcd.PhotoCD(pictures["upright4"]) as picture:
        assert picture.resolution(resolution).code == code


def test_format_and_transform_codes_equal_their_names(pictures):
    picture = pictures["base"]
    assert_same_pixels(ir_pcd.read(picture, 1, 10, 7), ir_pcd.read(picture, 1, "luma",
                                                                     "rotate-270"))
    assert_same_pixels(ir_pcd.read(picture, 1, 12, "upright"), ir_pcd.read(picture, 1, "ycc"))


def test_bytes_of_an_image_pac_read_as_the_file(pictures):
    path = pictures["sample16"]
    with ir_pcd.PhotoCD(path.read_bytes()) as picture:
        assert picture.file is None
        assert picture.info["bytes"] == path.stat().st_size
        assert_same_pixels(picture.read("4base"), ir_pcd.read(path, "4base"))
