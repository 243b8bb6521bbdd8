"""64Base from a picture's extension set: found beside it, named, or in a disc's IPE folder."""

import json
import shutil

import numpy
import pytest
from PIL import Image

import ir_pcd
import ir_pcd.pillow
from conftest import assert_same_pixels, encode, run_pcdtool, transformed


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    """An Image Pac up to 16Base with its extension set in big/ beside it."""
    folder = tmp_path_factory.mktemp("big")
    return encode(folder, "big", 6144, 4096)


@pytest.fixture(scope="module")
def whole(big):
    return ir_pcd.read(big)


def test_highest_resolution_is_64base_and_equals_pcdtool_convert(big, whole, converted):
    assert whole.shape == (4096, 6144, 3)
    assert_same_pixels(whole, converted(big, "64base"))


def test_info_equals_pcdtool_info_json(big):
    described = ir_pcd.info(big)
    assert described == json.loads(run_pcdtool("info", "--json", big))
    assert described["extension_set"] and described["highest"] == "64Base"


def test_pillow_opens_64base_when_the_set_lies_beside(big, whole):
    with Image.open(big) as image:
        assert image.size == (6144, 4096)
        assert_same_pixels(numpy.asarray(image), whole)


@pytest.mark.parametrize(
    "transform, rect",
    [(None, (0, 0, 5, 3)), (6, (4000, 6100, 4096, 6144)), (3, (1000, 2000, 1300, 2017))],
)
def test_rect_of_64base_is_that_part_of_the_picture(big, whole, transform, rect):
    left, top, right, bottom = rect
    # The picture is stored upright.
    expected = whole if transform is None else transformed(whole, transform)
    part = ir_pcd.read(big, transform=transform, rect=rect)
    assert_same_pixels(part, expected[top:bottom, left:right])


def test_extension_set_named_or_found_in_a_disc_ipe_folder(big, whole, tmp_path):
    alone = tmp_path / "alone" / "big.pcd"
    alone.parent.mkdir()
    shutil.copy(big, alone)
    assert ir_pcd.PhotoCD(alone).resolutions[-1].name == "16Base"
    assert_same_pixels(ir_pcd.read(alone, extension=big.with_suffix("")), whole)

    # A disc whose folder names are in lower case: PHOTO_CD/IMAGES/IMG0001.PCD with its set in
    # PHOTO_CD/IPE/img0001/.
    images = tmp_path / "photo_cd" / "images"
    images.mkdir(parents=True)
    shutil.copy(big, images / "IMG0001.PCD")
    ipe = tmp_path / "photo_cd" / "ipe" / "img0001"
    ipe.parent.mkdir()
    shutil.copytree(big.with_suffix(""), ipe)
    for entry in list(ipe.iterdir()):
        entry.rename(ipe / entry.name.lower())
    with ir_pcd.PhotoCD(images / "IMG0001.PCD") as picture:
        assert picture.extension == str(ipe)
        assert_same_pixels(picture.read("64base", rect=(0, 0, 64, 64)), whole[:64, :64])


def test_one_picture_with_an_extension_set_open_at_a_time(big, pictures):
    with ir_pcd.PhotoCD(big) as first:
        with pytest.raises(ir_pcd.FileError, match="another picture with an extension set") as e:
            ir_pcd.PhotoCD(big)
        assert e.value.status == 3010
        # Pictures without one are not held up.
        assert ir_pcd.read(pictures["base"], "base/64").shape == (64, 96, 3)
        assert first.read("base/64").shape == (64, 96, 3)
    with ir_pcd.PhotoCD(big) as second:
        assert second.resolutions[-1].name == "64Base"
