"""Pillow opens maps once zonepix.pillow is imported, after every format that has a signature."""

import io
import os
import subprocess
import sys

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
@pytest.mark.parametrize("kind", ["sample", "random", "few blocks", "short", "empty", "long"])
def test_any_case_of_the_ending_is_a_map(tmp_path, name, kind):
    (tmp_path / name).write_bytes(MAPS[kind])
    with Image.open(tmp_path / name) as im:
        assert (im.format, im.info["zonepix_scale"]) == ("ZONEPIX", 4)
        assert im.get_format_mimetype() == "image/x-zonepix-map"
        assert np.array_equal(np.asarray(im), expected_rgb(MAPS[kind][:zonepix.MAP_SIZE], 4))


def test_the_ending_and_the_type_are_registered():
    assert Image.registered_extensions()[".map"] == "ZONEPIX"
    assert Image.MIME["ZONEPIX"] == "image/x-zonepix-map"
    assert Image.ID[-1] == "ZONEPIX"


@pytest.mark.parametrize("scale", zonepix.SCALES)
def test_a_scale_is_chosen_when_opening(tmp_path, scale):
    (tmp_path / "m.dat").write_bytes(MAPS["random"])  # any name: this way takes any file
    with zonepix.pillow.open(tmp_path / "m.dat", scale=scale) as im:
        assert im.size == zonepix.picture_size(scale)
        assert np.array_equal(np.asarray(im), expected_rgb(MAPS["random"], scale))
    with open(tmp_path / "m.dat", "rb") as stream:
        assert zonepix.pillow.open(stream, scale=scale).size == zonepix.picture_size(scale)


@pytest.mark.parametrize("wanted, scale", [((100, 100), 1), ((128, 129), 2), ((1024, 1024), 4),
                                           ((1025, 10), 6), ((2049, 1), 5), ((9000, 9000), 5),
                                           ((0, 0), 1)])
def test_draft_picks_the_smallest_picture_of_at_least_the_size(tmp_path, wanted, scale):
    (tmp_path / "m.MAP").write_bytes(MAPS["few blocks"])
    with Image.open(tmp_path / "m.MAP") as im:
        size = zonepix.picture_size(scale)
        assert im.draft("RGB", wanted) == ("RGB", (0, 0) + size)
        assert im.size == size and im.info["zonepix_scale"] == scale
        assert np.array_equal(np.asarray(im), expected_rgb(MAPS["few blocks"], scale))
        assert im.draft("RGB", (9000, 9000)) is None  # loaded: too late to choose


@pytest.mark.parametrize("side", [64, 100, 128, 200, 256, 500, 512, 1000, 1023])
def test_thumbnail_works_at_every_size(tmp_path, side):
    (tmp_path / "m.MAP").write_bytes(MAPS["sample"])
    with Image.open(tmp_path / "m.MAP") as im:
        im.thumbnail((side, side))
        assert im.size == (side, side)
        # Pillow's own reduction of the picture that draft chose: the smallest of at least
        # twice the side (thumbnail's reducing gap), resized the same way.
        scale = next(s for s in (1, 2, 3, 4, 6) if zonepix.picture_size(s)[0] >= 2 * side)
        want = Image.fromarray(expected_rgb(MAPS["sample"], scale)).resize(
            (side, side), Image.BICUBIC, reducing_gap=2.0)
        assert np.array_equal(np.asarray(im), np.asarray(want))


def test_thumbnail_no_smaller_than_the_picture_leaves_it_as_it_is(tmp_path):
    (tmp_path / "m.MAP").write_bytes(MAPS["sample"])
    with Image.open(tmp_path / "m.MAP") as im:
        im.thumbnail((1024, 1024))
        assert np.array_equal(np.asarray(im), expected_rgb(MAPS["sample"], 4))


# Files of Pillow's other formats, made here, each named as a map would be.
OTHER_FORMATS = [("PNG", "RGB"), ("JPEG", "RGB"), ("BMP", "RGB"), ("GIF", "P"), ("TIFF", "RGB"),
                 ("PPM", "RGB"), ("WEBP", "RGB"), ("TGA", "RGB"), ("PCX", "RGB")]


def other_format_bytes(format_name, mode, size=(19, 13)):
    picture = Image.new(mode, size)
    picture.putdata([(x * 7 + x // 3) % 256 if mode == "P" else (x % 256, x // 3 % 256, 40, 255)[
        :len(mode)] for x in range(size[0] * size[1])])
    out = io.BytesIO()
    picture.save(out, format=format_name)
    return out.getvalue()


@pytest.mark.parametrize("format_name, mode", OTHER_FORMATS)
def test_another_formats_file_named_map_opens_as_that_format(tmp_path, format_name, mode):
    if format_name == "WEBP" and not zonepix_pillow_has("webp"):
        pytest.skip("this Pillow has no WebP")
    (tmp_path / "x.map").write_bytes(other_format_bytes(format_name, mode))
    with Image.open(tmp_path / "x.map") as im:
        assert im.format == format_name
        assert im.size == (19, 13)


def zonepix_pillow_has(feature):
    from PIL import features
    return features.check(feature)


def png_of_exactly(size):
    """A true PNG of exactly `size` bytes: a text chunk fills it up."""
    from PIL import PngImagePlugin
    picture = Image.new("RGB", (5, 3), (200, 10, 30))

    def encoded(filler):
        info = PngImagePlugin.PngInfo()
        info.add_text("filler", "x" * filler)
        out = io.BytesIO()
        picture.save(out, format="PNG", pnginfo=info)
        return out.getvalue()

    filler = size - len(encoded(0))
    data = encoded(filler)
    assert len(data) == size
    return data


def test_a_png_of_a_maps_size_opens_as_a_png(tmp_path):
    data = png_of_exactly(zonepix.MAP_SIZE)
    with Image.open(io.BytesIO(data)) as im:
        assert (im.format, im.size) == ("PNG", (5, 3))
    (tmp_path / "p.map").write_bytes(data)
    with Image.open(tmp_path / "p.map") as im:
        assert im.format == "PNG"
    with zonepix.pillow.open(io.BytesIO(data)) as im:  # asked for a map: a map it is
        assert im.format == "ZONEPIX"
        assert np.array_equal(np.asarray(im), expected_rgb(data, 4))


@pytest.mark.parametrize("kind", ["sample", "random", "few blocks"])
def test_a_nameless_stream_is_a_map_by_its_size_alone(tmp_path, kind):
    with Image.open(io.BytesIO(MAPS[kind])) as im:
        assert im.format == "ZONEPIX"
        assert np.array_equal(np.asarray(im), expected_rgb(MAPS[kind], 4))
    for wrong in (MAPS[kind][:-1], MAPS[kind] + b"\0"):
        with pytest.raises(Image.UnidentifiedImageError):
            Image.open(io.BytesIO(wrong))


def test_a_maps_bytes_under_another_name_are_no_map(tmp_path):
    (tmp_path / "m.png").write_bytes(MAPS["random"])
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(tmp_path / "m.png")


def test_a_wrong_scale_is_refused():
    with pytest.raises(ValueError, match="No such scale"):
        zonepix.pillow.open(io.BytesIO(MAPS["random"]), scale=7)


# Run in a fresh interpreter: Pillow registers its own formats once, either before the import
# of zonepix.pillow (it has opened a file) or only when first asked (it has not).
ORDER_CHECK = """
import io, sys
from PIL import Image
if sys.argv[1] == "after":
    Image.open(io.BytesIO(bytes.fromhex(sys.argv[2]))).load()
import zonepix.pillow
print(Image.ID.index("ZONEPIX") == len(Image.ID) - 1)
print(Image.open(io.BytesIO(bytes.fromhex(sys.argv[2]))).format)
print(Image.open(sys.argv[3]).format)
print(Image.open(sys.argv[4]).format)
"""


@pytest.mark.parametrize("when", ["before", "after"])
def test_the_order_holds_whether_pillow_has_opened_a_file_or_not(tmp_path, when):
    (tmp_path / "tiff.map").write_bytes(other_format_bytes("TIFF", "RGB"))
    (tmp_path / "real.map").write_bytes(MAPS["sample"])
    png = png_of_exactly(zonepix.MAP_SIZE)
    done = subprocess.run([sys.executable, "-c", ORDER_CHECK, when, png.hex(),
                           str(tmp_path / "tiff.map"), str(tmp_path / "real.map")],
                          capture_output=True, env=os.environ, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode().split() == ["True", "PNG", "TIFF", "ZONEPIX"]
