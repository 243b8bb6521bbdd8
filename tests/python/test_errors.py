"""What ir_pcd raises for files it cannot read and for arguments the toolkit cannot take."""

import errno

import pytest

import ir_pcd


def test_missing_file_is_a_file_error_with_its_errno(tmp_path):
    missing = tmp_path / "IMG0001.PCD"
    for call in (ir_pcd.info, ir_pcd.read, ir_pcd.PhotoCD):
        with pytest.raises(ir_pcd.FileError) as raised:
            call(missing)
        error = raised.value
        assert isinstance(error, OSError) and isinstance(error, ir_pcd.Error)
        assert error.errno == errno.ENOENT
        assert error.status is None
        assert error.filename == str(missing)
        assert "No such file" in str(error)


@pytest.mark.parametrize(
    "contents, status",
    [
        (b"\x89PNG\r\n\x1a\n" + bytes(8000), 3000),  # another kind of file
        (bytes(4096), 3000),  # no signature where the header lies
        (bytes(2048) + b"PCD_IPI\x00\x04" + bytes(3000), 3002),  # a version below 5
    ],
)
def test_file_that_is_no_image_pac_is_a_file_error(tmp_path, contents, status):
    path = tmp_path / "not.pcd"
    path.write_bytes(contents)
    with pytest.raises(ir_pcd.FileError) as raised:
        ir_pcd.read(path)
    assert raised.value.status == status
    assert "is not a readable Image Pac" in str(raised.value)
    with pytest.raises(ir_pcd.FileError):
        ir_pcd.PhotoCD(contents)


def test_folder_is_a_file_error(tmp_path):
    with pytest.raises(ir_pcd.FileError) as raised:
        ir_pcd.read(tmp_path)
    assert raised.value.errno == errno.EISDIR


@pytest.mark.parametrize(
    "length, readable, unreadable, status",
    [
        (3000, [], ["base/64", "base"], 3009),  # the header sector cut short
        (300_000, ["base/16", "base/4"], ["base", "16base"], 3007),  # inside the Base image
        (2_000_000, ["base", "4base"], ["16base"], 3007),  # inside the 16Base residuals
    ],
)
def test_cut_short_file_reads_what_it_holds_and_fails_beyond(pictures, tmp_path, length,
                                                             readable, unreadable, status):
    whole = pictures["sample16"]
    cut = tmp_path / "cut.pcd"
    cut.write_bytes(whole.read_bytes()[:length])
    for resolution in readable:
        assert (ir_pcd.read(cut, resolution) == ir_pcd.read(whole, resolution)).all()
    for resolution in unreadable:
        with pytest.raises(ir_pcd.FileError) as raised:
            ir_pcd.read(cut, resolution)
        assert raised.value.status == status
        assert raised.value.filename == str(cut)
        assert "cannot decode rows" in str(raised.value)
    # The same bytes read from memory.
    if length >= 4096:
        with ir_pcd.PhotoCD(cut.read_bytes()) as picture:
            for resolution in unreadable:
                with pytest.raises(ir_pcd.FileError) as raised:
                    picture.read(resolution)
                assert raised.value.status == status


def test_image_pac_in_memory_too_short_for_its_header():
    with pytest.raises(ir_pcd.FileError, match="too short"):
        ir_pcd.PhotoCD(bytes(2048) + b"PCD_IPI\x00\x05")


@pytest.mark.parametrize(
    "arguments, words",
    [
        (dict(resolution="huge"), "unknown resolution"),
        (dict(resolution=7), "unknown resolution"),
        (dict(resolution=-1), "unknown resolution"),
        (dict(resolution=True), "unknown resolution"),
        (dict(resolution="64base"), "does not offer 64Base"),
        (dict(format="cmyk"), "unknown format"),
        (dict(format=13), "unknown format"),
        (dict(transform=8), "unknown transform"),
        (dict(transform="sideways"), "unknown transform"),
        (dict(rect=(0, 0, 3073, 10)), "does not lie within the 3072 x 2048 picture"),
        (dict(rect=(5, 0, 4, 10)), "does not lie within"),
        (dict(rect=(-1, 0, 4, 10)), "does not lie within"),
        (dict(resolution="base", transform=4, rect=(0, 0, 768, 512)), "512 x 768 picture"),
        (dict(rect=(0, 0, 10)), "left, top, right, bottom"),
        (dict(rect=(0, 0, 10, 10.5)), "must be an integer"),
        (dict(brightness=40000), "brightness 40000 lies outside -32768 to 32767"),
        (dict(saturation="much"), "saturation must be an integer"),
        (dict(out_of_range="paint"), "out_of_range"),
        (dict(sharpen=True, sharpen_filter=(-250, 1500, -250, 0)), "divisor not 0"),
        (dict(sharpen=True, sharpen_filter=(1, 2, 3)), "four int16 words"),
    ],
)
def test_bad_argument_is_an_argument_error(pictures, arguments, words):
    with pytest.raises(ir_pcd.ArgumentError, match=words) as raised:
        ir_pcd.read(pictures["sample16"], **arguments)
    assert isinstance(raised.value, ValueError) and isinstance(raised.value, ir_pcd.Error)
    assert raised.value.status == 3001


def test_bad_strip_height_and_unknown_keyword(pictures):
    with ir_pcd.PhotoCD(pictures["base"]) as picture:
        with pytest.raises(ir_pcd.ArgumentError, match="rows must be 1 or more"):
            picture.strips(0)
        with pytest.raises(TypeError):
            picture.read(sharpness=3)


def test_named_extension_folder_must_exist_and_hold_an_info_ipe(pictures, tmp_path):
    with pytest.raises(ir_pcd.FileError, match="does not exist") as raised:
        ir_pcd.read(pictures["base"], extension=tmp_path / "nowhere")
    assert raised.value.errno == errno.ENOENT
    with pytest.raises(ir_pcd.FileError, match="no INFO.IPE"):
        ir_pcd.read(pictures["base"], extension=tmp_path)
