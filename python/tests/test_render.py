"""The module's pictures against the tool's, at every scale, for a table of maps."""

import subprocess

import numpy as np
import pytest

import zonepix
from conftest import MAPS, tool_picture


@pytest.mark.parametrize("scale", zonepix.SCALES)
@pytest.mark.parametrize("name", MAPS)
def test_every_scale_gives_the_tools_pixels_and_bytes(tool, tmp_path, name, scale):
    path = tmp_path / "m.MAP"
    expected = tool_picture(tool, tmp_path / "tool", "m.MAP", MAPS[name], scale)
    path.write_bytes(MAPS[name])
    words = zonepix.render(zonepix.read_map(path), scale)

    width, height = zonepix.picture_size(scale)
    assert words.shape == (height, width) and words.dtype == np.uint16
    # The tool's file holds the rows bottom row first, each word low byte first.
    rows = np.frombuffer(expected, dtype="<u2", offset=54).reshape(height, width)[::-1]
    assert np.array_equal(words, rows)
    assert zonepix.bmp_bytes(words) == expected

    # The saves write what the writer gives; at full detail, 96 MiB a file, one map shows it.
    if scale != 5 or name == "sample":
        saved = tmp_path / "saved.BMP"
        zonepix.save_bmp(saved, words)
        assert saved.read_bytes() == expected
        assert zonepix.convert(path, scale=scale) == str(tmp_path / "m.BMP")
        assert (tmp_path / "m.BMP").read_bytes() == expected


def test_a_map_in_memory_is_read_up_to_its_size():
    data = MAPS["random"]
    longer = zonepix.render(data + b"\xff" * 100, 2)
    assert np.array_equal(zonepix.render(data, 2), longer)
    assert np.array_equal(zonepix.render(bytearray(data), 2), longer)
    assert np.array_equal(zonepix.render(np.frombuffer(data, np.uint8), 2), longer)
    assert np.array_equal(zonepix.render(memoryview(data), 2), longer)


def test_a_map_file_shorter_than_a_map_reads_as_zero_bytes(tmp_path):
    (tmp_path / "short.MAP").write_bytes(MAPS["short"])
    data = zonepix.read_map(tmp_path / "short.MAP")
    assert data == MAPS["short"] + bytes(zonepix.MAP_SIZE - len(MAPS["short"]))
    (tmp_path / "empty.MAP").write_bytes(b"")
    # An empty map: every pixel byte is 0, whose colour is levels 4, 4, 4.
    assert (zonepix.render(zonepix.read_map(tmp_path / "empty.MAP"), 5) == 0x1084).all()


@pytest.mark.parametrize("scale", [0, 7, -1, 2**31 - 1])
def test_no_such_scale_converts_to_the_header_only_file(tool, tmp_path, scale):
    expected = tool_picture(tool, tmp_path / "tool", "m.MAP", MAPS["random"], scale)
    assert len(expected) == 54
    (tmp_path / "m.MAP").write_bytes(MAPS["random"])
    zonepix.convert(tmp_path / "m.MAP", scale=scale)
    assert (tmp_path / "m.BMP").read_bytes() == expected


def test_to_rgb_widens_each_field_by_repeating_its_top_bits():
    words = np.arange(1 << 15, dtype=np.uint16).reshape(128, 256)
    rgb = zonepix.to_rgb(words)
    assert rgb.shape == (128, 256, 3) and rgb.dtype == np.uint8
    for channel, shift in enumerate((10, 5, 0)):
        field = (words.astype(np.int64) >> shift) & 31
        assert np.array_equal(rgb[:, :, channel], (field << 3) | (field >> 2))
    assert rgb[0, 0].tolist() == [0, 0, 0]
    assert zonepix.to_rgb(np.array([[0x7FFF, 0x8000 | 0x7FFF]], np.uint16)).tolist() == [
        [[255, 255, 255], [255, 255, 255]]]


def test_names_follow_the_tools_rule():
    cases = [("town", "town.MAP", "town.BMP"), ("town.map", "town.map", "town.BMP"),
             ("town.old.MAP", "town.old.MAP", "town.BMP"),
             ("maps.old/town", "maps.old/town", "maps.BMP"), ("", ".MAP", ".BMP"),
             ("caf\udce9 x", "caf\udce9 x.MAP", "caf\udce9 x.BMP")]
    for argument, map_name, picture_name in cases:
        assert zonepix.map_name_for(argument) == map_name
        assert zonepix.picture_name_for(argument) == picture_name
    assert zonepix.convert.__doc__ and zonepix.MAP_SIZE == 22_784


def test_the_scales_and_the_default_are_the_tools(tool, tmp_path):
    # Without a scale the tool draws its default, and so do render and convert.
    (tmp_path / "tool").mkdir()
    (tmp_path / "tool" / "m.MAP").write_bytes(MAPS["random"])
    done = subprocess.run([tool, "m.MAP"], cwd=tmp_path / "tool", capture_output=True)
    assert done.returncode == 0
    expected = (tmp_path / "tool" / "m.BMP").read_bytes()
    (tmp_path / "m.MAP").write_bytes(MAPS["random"])
    zonepix.convert(tmp_path / "m.MAP")
    assert (tmp_path / "m.BMP").read_bytes() == expected
    assert zonepix.bmp_bytes(zonepix.render(MAPS["random"])) == expected
    assert zonepix.DEFAULT_SCALE in zonepix.SCALES
    # Every scale draws a picture, and the numbers on either side of them none.
    assert all(zonepix.picture_size(scale) != (0, 0) for scale in zonepix.SCALES)
    for scale in (min(zonepix.SCALES) - 1, max(zonepix.SCALES) + 1):
        assert zonepix.picture_size(scale) == (0, 0)
        with pytest.raises(ValueError, match="^No such scale: a scale is 1 to 6$"):
            zonepix.render(MAPS["random"], scale)
