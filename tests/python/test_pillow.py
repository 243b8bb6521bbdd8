"""The Pillow plugin: what PIL.Image.open gives for an Image Pac, draft() and thumbnails."""

import io

import numpy
import pytest
from PIL import Image

import ir_pcd
import ir_pcd.pillow
from conftest import assert_same_pixels


@pytest.mark.parametrize("name, size", [("sample16", (3072, 2048)), ("upright4", (1024, 1536)),
                                        ("sample16_cw", (2048, 3072))])
def test_open_gives_the_highest_resolution_upright_in_rgb(pictures, name, size):
    with Image.open(pictures[name]) as image:
        assert isinstance(image, ir_pcd.pillow.PhotoCDImageFile)
        assert (image.format, image.mode, image.size) == ("PCD", "RGB", size)
        assert_same_pixels(numpy.asarray(image), ir_pcd.read(pictures[name]))


def test_open_from_a_file_object(pictures):
    path = pictures["upright4"]
    with Image.open(io.BytesIO(path.read_bytes())) as image:
        assert image.size == (1024, 1536)
        assert_same_pixels(numpy.asarray(image), ir_pcd.read(path))


def test_info_holds_the_description(pictures):
    path = pictures["upright4"]
    with Image.open(path) as image:
        described = ir_pcd.info(path)
        for key, value in described.items():
            assert image.info[key] == value, key
        assert image.info["pcd_resolution"] == "4Base"


@pytest.mark.parametrize(
    "name, requested, resolution",
    [
        ("sample16", (96, 64), "Base/64"),
        ("sample16", (97, 64), "Base/16"),
        ("sample16", (192, 128), "Base/16"),
        ("sample16", (100, 200), "Base/4"),
        ("sample16", (400, 300), "Base"),
        ("sample16", (1536, 1024), "4Base"),
        ("sample16", (1537, 10), "16Base"),
        ("sample16", (5000, 4000), "16Base"),  # none is large enough: the highest
        ("upright4", (200, 300), "Base/4"),  # upright sizes: Base/4 is 256 x 384
        ("upright4", (300, 400), "Base"),
    ],
)
def test_draft_chooses_the_smallest_resolution_at_least_that_size(pictures, name, requested,
                                                                   resolution):
    path = pictures[name]
    with Image.open(path) as image:
        chosen = ir_pcd.PhotoCD(path).resolution(resolution)
        assert image.draft("RGB", requested) == ("RGB", (0, 0, chosen.width, chosen.height))
        assert image.size == (chosen.width, chosen.height)
        image.load()
        assert image.info["pcd_resolution"] == resolution
        assert_same_pixels(numpy.asarray(image), ir_pcd.read(path, resolution))


def test_draft_after_load_changes_nothing(pictures):
    with Image.open(pictures["upright4"]) as image:
        image.load()
        assert image.draft("RGB", (10, 10)) is None
        assert image.size == (1024, 1536)


def test_thumbnail_decodes_a_small_resolution(pictures):
    with Image.open(pictures["sample16"]) as image:
        image.thumbnail((120, 80))
        # draft() is asked for twice the size: 240 x 160 needs Base/4.
        assert image.info["pcd_resolution"] == "Base/4"
        assert image.size == (120, 80)


def test_registered_ahead_of_every_other_plugin(monkeypatch):
    monkeypatch.setattr(Image, "ID", list(Image.ID))
    monkeypatch.setattr(Image, "OPEN", dict(Image.OPEN))
    never = (lambda fp, filename: None, lambda prefix: False)
    # A plugin registered later (as Pillow registers its own when it loads them all) comes
    # after it; one registered first is put behind it.
    Image.register_open("LATER", *never)
    assert Image.ID[0] == ir_pcd.pillow.FORMAT
    Image.ID.insert(0, "EARLIER")
    Image.OPEN["EARLIER"] = never
    ir_pcd.pillow.register()
    assert Image.ID[0] == ir_pcd.pillow.FORMAT
    assert Image.ID.count(ir_pcd.pillow.FORMAT) == 1


def test_other_files_are_left_to_other_plugins(tmp_path):
    path = tmp_path / "small.png"
    Image.new("RGB", (3, 2), (1, 2, 3)).save(path)
    with Image.open(path) as image:
        assert image.format == "PNG"


def test_cut_short_image_pac_fails_when_loaded(pictures, tmp_path):
    cut = tmp_path / "cut.pcd"
    cut.write_bytes(pictures["sample16"].read_bytes()[:2_000_000])
    with Image.open(cut) as image:
        assert image.size == (3072, 2048)
        with pytest.raises(ir_pcd.FileError) as raised:
            image.load()
        assert raised.value.status == 3007
