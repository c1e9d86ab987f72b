"""Pillow opens maps once zonepix.pillow is imported."""

import io

import numpy as np
import pytest

Image = pytest.importorskip("PIL.Image", reason="Pillow is not installed (Debian: python3-pil)")

import zonepix  # noqa: E402
import zonepix.pillow  # noqa: E402
from conftest import MAPS  # noqa: E402


def expected_rgb(data, scale):
    return zonepix.to_rgb(zonepix.render(data.ljust(zonepix.MAP_SIZE, b"\0"), scale))


def test_open_and_save_as_png_gives_the_scale_4_picture(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "town.MAP").write_bytes(MAPS["sample"])
    Image.open("town.MAP").save("town.png")
    with Image.open("town.png") as png:
        assert png.format == "PNG" and png.mode == "RGB" and png.size == (1024, 1024)
        assert np.array_equal(np.asarray(png), expected_rgb(MAPS["sample"], 4))


@pytest.mark.parametrize("name", ["town.map", "Town.Map", "maps.old.MAP"])
def test_any_case_of_the_ending_is_a_map(tmp_path, name):
    (tmp_path / name).write_bytes(MAPS["short"])
    with Image.open(tmp_path / name) as im:
        assert (im.format, im.info["zonepix_scale"]) == ("ZONEPIX", 4)
        assert np.array_equal(np.asarray(im), expected_rgb(MAPS["short"], 4))


@pytest.mark.parametrize("scale", zonepix.SCALES)
def test_a_scale_is_chosen_when_opening(tmp_path, scale):
    (tmp_path / "m.dat").write_bytes(MAPS["random"])  # any name: this way takes any file
    with zonepix.pillow.open(tmp_path / "m.dat", scale=scale) as im:
        assert im.size == zonepix.picture_size(scale)
        assert np.array_equal(np.asarray(im), expected_rgb(MAPS["random"], scale))
    with open(tmp_path / "m.dat", "rb") as stream:
        assert zonepix.pillow.open(stream, scale=scale).size == zonepix.picture_size(scale)


@pytest.mark.parametrize("wanted, scale", [((100, 100), 1), ((128, 129), 2), ((1024, 1024), 4),
                                           ((1025, 10), 6), ((2049, 1), 5), ((9000, 9000), 5)])
def test_draft_picks_the_smallest_picture_of_at_least_the_size(tmp_path, wanted, scale):
    (tmp_path / "m.MAP").write_bytes(MAPS["few blocks"])
    with Image.open(tmp_path / "m.MAP") as im:
        assert im.draft("RGB", wanted) == ("RGB", (0, 0, 1024, 1024))
        assert im.size == zonepix.picture_size(scale) and im.info["zonepix_scale"] == scale
        assert np.array_equal(np.asarray(im), expected_rgb(MAPS["few blocks"], scale))


def test_other_files_are_left_to_their_own_formats(tmp_path):
    Image.new("RGB", (3, 2), (1, 2, 3)).save(tmp_path / "x.png")
    with Image.open(tmp_path / "x.png") as im:
        assert im.format == "PNG"
    (tmp_path / "m.png").write_bytes(MAPS["random"])  # a map's bytes under another name
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(tmp_path / "m.png")
    with Image.open(io.BytesIO(MAPS["random"])) as im:  # no name: the size decides
        assert im.format == "ZONEPIX"
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(io.BytesIO(MAPS["random"][:-1]))


def test_a_wrong_scale_is_refused():
    with pytest.raises(ValueError, match="No such scale"):
        zonepix.pillow.open(io.BytesIO(MAPS["random"]), scale=7)
