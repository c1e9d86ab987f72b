"""Failures: the exceptions, and the tool's own messages in them."""

import os
import stat

import numpy as np
import pytest

import zonepix
from conftest import MAPS, run_tool

WORDS = zonepix.render(MAPS["random"], 1)


@pytest.mark.parametrize("size", [0, 1, zonepix.MAP_SIZE - 1])
def test_a_short_map_in_memory_is_refused(size):
    with pytest.raises(ValueError, match="Map too short: a map is 22,784 bytes"):
        zonepix.render(MAPS["random"][:size], 4)


@pytest.mark.parametrize("scale", [0, 7, -4, 2**31 - 1])
def test_a_wrong_scale_is_refused(scale):
    with pytest.raises(ValueError, match="No such scale: a scale is 1 to 6"):
        zonepix.render(MAPS["random"], scale)


@pytest.mark.parametrize("scale", ["4", 4.0, True, None])
def test_a_scale_is_an_int(scale):
    with pytest.raises(TypeError):
        zonepix.render(MAPS["random"], scale)


@pytest.mark.parametrize("array", [np.zeros((4, 3), np.uint16), np.zeros((2, 2, 2), np.uint16),
                                   np.zeros(8, np.uint16)])
def test_an_array_that_is_no_bmp_picture_is_refused(tmp_path, array):
    with pytest.raises(ValueError, match="Picture unsupported"):
        zonepix.bmp_bytes(array)
    with pytest.raises(ValueError, match="Picture unsupported"):
        zonepix.save_bmp(tmp_path / "x.BMP", array)
    assert not (tmp_path / "x.BMP").exists()


def test_a_map_that_is_not_bytes_is_refused():
    with pytest.raises(TypeError):
        zonepix.render(np.zeros(zonepix.MAP_SIZE, np.uint16), 4)
    with pytest.raises(TypeError):
        zonepix.render("not bytes" * 3000, 4)


def failure(call):
    with pytest.raises(zonepix.Error) as raised:
        call()
    return raised.value


def tool_message(tool, folder, name, scale=1):
    status, _, err = run_tool(tool, folder, name, scale)
    assert status == 1
    return err


def test_file_failures_carry_the_tools_messages(tool, tmp_path):
    """Each case as the tool meets it and as the module does: the same line."""
    (tmp_path / "m.MAP").write_bytes(MAPS["random"])
    (tmp_path / "dir.MAP").mkdir()
    (tmp_path / "locked.BMP").write_bytes(b"old")
    os.chmod(tmp_path / "locked.BMP", stat.S_IRUSR | stat.S_IRGRP)  # read-only, for root too
    (tmp_path / "locked.MAP").write_bytes(MAPS["random"])
    (tmp_path / "pic.BMP").write_bytes(MAPS["random"])

    missing = failure(lambda: zonepix.read_map(tmp_path / "none.MAP"))
    assert str(missing) == "File can't open" and missing.filename == str(tmp_path / "none.MAP")
    assert tool_message(tool, tmp_path, "none.MAP") == "File can't open\n"
    assert str(failure(lambda: zonepix.read_map(tmp_path / "dir.MAP"))) == "File can't open"
    assert tool_message(tool, tmp_path, "dir.MAP") == "File can't open\n"

    unwritable = tmp_path / "no such folder" / "x.BMP"
    error = failure(lambda: zonepix.save_bmp(unwritable, WORDS))
    assert (str(error), error.status, error.filename) == ("File can't open", "cannot_open",
                                                          str(unwritable))
    assert isinstance(error, OSError)

    read_only = failure(lambda: zonepix.convert(tmp_path / "locked.MAP", scale=1))
    assert str(read_only) == "File can't open"
    assert read_only.filename == str(tmp_path / "locked.BMP")
    assert tool_message(tool, tmp_path, "locked.MAP") == "File can't open\n"
    assert (tmp_path / "locked.BMP").read_bytes() == b"old"

    gone = failure(lambda: zonepix.convert(tmp_path / "none.MAP", scale=1))
    assert (str(gone), gone.filename) == ("File can't open", str(tmp_path / "none.MAP"))

    itself = failure(lambda: zonepix.convert(tmp_path / "pic.BMP", scale=1))
    assert str(itself) == "Picture would overwrite map"
    assert tool_message(tool, tmp_path, "pic.BMP") == "Picture would overwrite map\n"
    assert (tmp_path / "pic.BMP").read_bytes() == MAPS["random"]


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full on this system")
def test_a_write_that_fails_is_file_cant_write():
    error = failure(lambda: zonepix.save_bmp("/dev/full", WORDS))
    assert str(error) == "File can't write" and error.status == "cannot_write"
