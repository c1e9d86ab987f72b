"""Failures: the exceptions, and the tool's own messages in them."""

import errno
import os
import pickle
import stat
import subprocess
import sys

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


@pytest.mark.parametrize("scale", ["4", 4.0, True, None, np.float32(4), np.bool_(False)])
def test_a_scale_is_an_int(scale):
    with pytest.raises(TypeError):
        zonepix.render(MAPS["random"], scale)


# Arrays that are no picture to write: the exception and what its one line names as the cause.
NO_BMP_PICTURES = [
    (np.zeros((4, 3), np.uint16), ValueError, "a BMP of width 3 would need fill bytes"),
    (np.zeros((2, 2, 2), np.uint16), ValueError, "not an array of 3 dimensions"),
    (np.zeros(8, np.uint16), ValueError, "not an array of 1 dimension"),
    (np.zeros((4, 4), np.int16), TypeError, "not of int16"),
    (np.zeros((4, 4), np.int32), TypeError, "not of int32"),
    (np.zeros((4, 4), np.float64), TypeError, "not of float64"),
    ([[0, 0], [0, 0]], TypeError, "not list"),
]


@pytest.mark.parametrize("array, kind, cause", NO_BMP_PICTURES)
def test_an_array_that_is_no_bmp_picture_is_refused(tmp_path, array, kind, cause):
    for call in (lambda: zonepix.bmp_bytes(array), lambda: zonepix.save_bmp(tmp_path / "x.BMP",
                                                                               array)):
        with pytest.raises(kind) as raised:
            call()
        assert cause in str(raised.value) and "\n" not in str(raised.value)
        assert len(str(raised.value)) < 160
    assert not (tmp_path / "x.BMP").exists()


@pytest.mark.parametrize("array, kind, cause", [case for case in NO_BMP_PICTURES
                                                 if "fill bytes" not in case[2]])
def test_to_rgb_says_why_an_array_is_no_picture(array, kind, cause):
    with pytest.raises(kind) as raised:
        zonepix.to_rgb(array)
    assert cause in str(raised.value) and len(str(raised.value)) < 160
    assert "BMP" not in str(raised.value)  # to_rgb writes none


def test_numpy_integers_are_scales():
    for scale in (np.int64(4), np.int32(2), np.uint8(1), np.int16(6)):
        assert np.array_equal(zonepix.render(MAPS["random"], scale),
                              zonepix.render(MAPS["random"], int(scale)))
        assert zonepix.picture_size(scale) == zonepix.picture_size(int(scale))


@pytest.mark.parametrize("scale", [2**31, -2**31 - 1, 2**64, np.int64(2**40)])
def test_a_scale_past_any_int_is_no_scale(scale):
    with pytest.raises(ValueError) as raised:
        zonepix.render(MAPS["random"], scale)
    assert str(raised.value) == "No such scale: a scale is 1 to 6"
    assert zonepix.picture_size(scale) == (0, 0)


def test_a_wrong_argument_says_so_in_one_short_line():
    for call in (lambda: zonepix.render(MAPS["random"], "4" * 50_000),
                 lambda: zonepix.render(MAPS["random"], 4.0),
                 lambda: zonepix.render(MAPS["random"], np.bool_(True)),
                 lambda: zonepix.render(bytes(10), scale=[4] * 10_000)):
        with pytest.raises(TypeError) as raised:
            call()
        assert "\n" not in str(raised.value) and len(str(raised.value)) < 100


def test_convert_writes_the_header_only_file_for_a_number_that_is_no_scale(tool, tmp_path):
    (tmp_path / "m.MAP").write_bytes(MAPS["random"])
    for scale in (9, 0, np.int64(-1), 2**40):
        assert zonepix.convert(tmp_path / "m.MAP", scale=scale) == str(tmp_path / "m.BMP")
        assert (tmp_path / "m.BMP").read_bytes() == tool_picture_bytes(tool, tmp_path, 9)


def tool_picture_bytes(tool, folder, scale):
    status, _, err = run_tool(tool, folder, "m.MAP", scale)
    assert status == 0, err
    return (folder / "m.BMP").read_bytes()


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
    assert missing.message == "File can't open" and missing.filename == str(tmp_path / "none.MAP")
    assert tool_message(tool, tmp_path, "none.MAP") == "File can't open\n"
    assert failure(lambda: zonepix.read_map(tmp_path / "dir.MAP")).message == "File can't open"
    assert tool_message(tool, tmp_path, "dir.MAP") == "File can't open\n"

    unwritable = tmp_path / "no such folder" / "x.BMP"
    error = failure(lambda: zonepix.save_bmp(unwritable, WORDS))
    assert (error.message, error.status, error.filename) == ("File can't open", "cannot_open",
                                                             str(unwritable))
    assert isinstance(error, OSError)

    read_only = failure(lambda: zonepix.convert(tmp_path / "locked.MAP", scale=1))
    assert read_only.message == "File can't open"
    assert read_only.filename == str(tmp_path / "locked.BMP")
    assert tool_message(tool, tmp_path, "locked.MAP") == "File can't open\n"
    assert (tmp_path / "locked.BMP").read_bytes() == b"old"

    gone = failure(lambda: zonepix.convert(tmp_path / "none.MAP", scale=1))
    assert (gone.message, gone.filename) == ("File can't open", str(tmp_path / "none.MAP"))

    itself = failure(lambda: zonepix.convert(tmp_path / "pic.BMP", scale=1))
    assert itself.message == "Picture would overwrite map"
    assert tool_message(tool, tmp_path, "pic.BMP") == "Picture would overwrite map\n"
    assert (tmp_path / "pic.BMP").read_bytes() == MAPS["random"]


def refuses_new_files(folder):
    """Takes the write right from `folder`: whether this process is then refused a new file
    there (root is not)."""
    os.chmod(folder, stat.S_IRUSR | stat.S_IXUSR)
    try:
        (folder / "probe").write_bytes(b"")
    except PermissionError:
        return True
    (folder / "probe").unlink()
    return False


@pytest.fixture
def full_disk(tmp_path):
    """A small file system with no room left, mounted for the test (root on Linux)."""
    if sys.platform != "linux" or os.geteuid() != 0:
        pytest.skip("mounting a small full file system needs root on Linux")
    where = tmp_path / "full"
    where.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,nr_inodes=64", "tmpfs",
                              str(where)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip(f"this system does not mount a tmpfs here: {mounted.stderr.decode().strip()}")
    try:
        with open(where / "filler", "wb", buffering=0) as filler:
            try:
                while True:
                    filler.write(b"\0" * 4096)
            except OSError as error:
                assert error.errno == errno.ENOSPC
        yield where
    finally:
        subprocess.run(["umount", str(where)], check=True)


def picture_in(kind, tmp_path, request):
    """The picture's name in the place that `kind` names, or None where it cannot be made."""
    if kind == "missing folder":
        return tmp_path / "none" / "p.BMP"
    if kind == "read-only folder":
        (tmp_path / "locked").mkdir()
        return tmp_path / "locked" / "p.BMP" if refuses_new_files(tmp_path / "locked") else None
    if kind == "/dev/full":
        return "/dev/full" if os.path.exists("/dev/full") else None
    return request.getfixturevalue("full_disk") / "p.BMP"


# Where a save fails, the system's error it keeps, the OSError subclass that makes, and the
# tool's line.
SAVE_FAILURES = [
    ("missing folder", errno.ENOENT, FileNotFoundError, zonepix.FileNotFound, "cannot_open"),
    ("read-only folder", errno.EACCES, PermissionError, zonepix.PermissionDenied, "cannot_open"),
    ("/dev/full", errno.ENOSPC, OSError, zonepix.Error, "cannot_write"),
    ("full disk", errno.ENOSPC, OSError, zonepix.Error, "cannot_write"),
]
SKIPS = {"read-only folder": "this user writes any folder (root)",
         "/dev/full": "no /dev/full on this system"}


@pytest.mark.parametrize("kind, code, builtin, exception, status", SAVE_FAILURES,
                         ids=[case[0] for case in SAVE_FAILURES])
def test_a_failure_to_save_keeps_the_systems_error(tmp_path, request, kind, code, builtin,
                                                   exception, status):
    (tmp_path / "m.MAP").write_bytes(MAPS["random"])
    path = picture_in(kind, tmp_path, request)
    if path is None:
        pytest.skip(SKIPS[kind])
    message = zonepix._zonepix.STATUSES[status][0]
    # Full detail too: where the file system gains from it, it is drawn into its own file.
    for call in (lambda: zonepix.save_bmp(path, WORDS),
                 lambda: zonepix.convert(tmp_path / "m.MAP", path, 1),
                 lambda: zonepix.convert(tmp_path / "m.MAP", path, 5)):
        with pytest.raises(builtin) as raised:
            call()
        error = raised.value
        assert type(error) is exception and isinstance(error, zonepix.Error)
        assert (error.errno, error.strerror, error.filename, error.status, error.message) == (
            code, os.strerror(code), str(path), status, message)
        assert str(error) == f"{message}: {str(path)!r} ({os.strerror(code)})"
        again = pickle.loads(pickle.dumps(error))
        assert type(again) is exception and str(again) == str(error)
        assert (again.errno, again.filename) == (code, str(path))
    if kind != "/dev/full":
        folder = os.path.dirname(path)
        left = os.listdir(folder) if os.path.isdir(folder) else []
        assert [name for name in left if name != "filler"] == []


def test_a_save_that_refuses_by_itself_has_no_systems_error(tool, tmp_path):
    """A read-only picture is refused before the system is asked: no errno, the tool's line."""
    (tmp_path / "locked.MAP").write_bytes(MAPS["random"])
    (tmp_path / "locked.BMP").write_bytes(b"old")
    os.chmod(tmp_path / "locked.BMP", stat.S_IRUSR)
    for call in (lambda: zonepix.save_bmp(tmp_path / "locked.BMP", WORDS),
                 lambda: zonepix.convert(tmp_path / "locked.MAP", scale=1)):
        error = failure(call)
        assert type(error) is zonepix.Error and error.errno is None
        assert str(error) == f"File can't open: {str(tmp_path / 'locked.BMP')!r}"
    assert tool_message(tool, tmp_path, "locked.MAP") == "File can't open\n"
    assert (tmp_path / "locked.BMP").read_bytes() == b"old"


def test_a_read_only_folder_is_the_tools_file_cant_open(tool, tmp_path):
    folder = tmp_path / "maps"
    folder.mkdir()
    (folder / "m.MAP").write_bytes(MAPS["random"])
    try:
        if not refuses_new_files(folder):
            pytest.skip("this user writes any folder (root)")
        assert tool_message(tool, folder, "m.MAP") == "File can't open\n"
        error = failure(lambda: zonepix.convert(folder / "m.MAP", scale=1))
        assert (type(error), error.errno) == (zonepix.PermissionDenied, errno.EACCES)
    finally:
        os.chmod(folder, stat.S_IRWXU)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no pipes with names on this system")
def test_without_following_links_the_save_refuses_every_other_kind_and_leaves_it(tmp_path):
    tree, outside = tmp_path / "tree", tmp_path / "outside"
    tree.mkdir()
    outside.mkdir()
    (tree / "m.MAP").write_bytes(MAPS["random"])
    (outside / "target").write_bytes(b"kept")
    picture = tree / "m.BMP"
    plants = {
        "a link to a file outside": lambda: picture.symlink_to(outside / "target"),
        "a link that leads nowhere": lambda: picture.symlink_to(outside / "made"),
        # Nobody reads it: opening it for writing would wait for ever.
        "a pipe": lambda: os.mkfifo(picture),
        "a second name of a file outside": lambda: os.link(outside / "target", picture),
    }
    for what, plant in plants.items():
        if os.path.lexists(picture):
            os.unlink(picture)
        plant()
        before = os.lstat(picture)
        error = failure(lambda: zonepix.convert(tree / "m.MAP", scale=1, follow_links=False))
        assert (error.message, error.filename) == ("File can't open", str(picture)), what
        after = os.lstat(picture)
        assert (after.st_ino, after.st_mode, after.st_nlink) == (
            before.st_ino, before.st_mode, before.st_nlink), what
        assert os.listdir(outside) == ["target"], what
        assert (outside / "target").read_bytes() == b"kept", what
        assert sorted(os.listdir(tree)) == ["m.BMP", "m.MAP"], what
    os.unlink(picture)
    assert zonepix.convert(tree / "m.MAP", scale=1, follow_links=False) == str(picture)
    assert stat.S_ISREG(os.lstat(picture).st_mode)
    # Followed as before where not asked.
    os.unlink(picture)
    picture.symlink_to(outside / "target")
    zonepix.convert(tree / "m.MAP", scale=1)
    assert (outside / "target").read_bytes() == picture.read_bytes() != b"kept"


def unreadable(path):
    """A map that this process may not read, or None where it reads anything (root)."""
    path.write_bytes(MAPS["random"])
    os.chmod(path, 0)
    try:
        with open(path, "rb"):
            return None
    except PermissionError:
        return path


# What reading a map meets, the system's error it keeps, and the OSError subclass that makes.
SYSTEM_FAILURES = [
    ("missing", lambda d: d / "none.MAP", errno.ENOENT, FileNotFoundError, zonepix.FileNotFound),
    ("a folder", lambda d: d / "dir.MAP", errno.EISDIR, IsADirectoryError, zonepix.IsADirectory),
    ("under a file", lambda d: d / "m.MAP" / "x.MAP", errno.ENOTDIR, NotADirectoryError,
     zonepix.NotADirectory),
    ("not permitted", lambda d: unreadable(d / "secret.MAP"), errno.EACCES, PermissionError,
     zonepix.PermissionDenied),
]


@pytest.mark.parametrize("case, name, code, builtin, kind", SYSTEM_FAILURES,
                         ids=[case[0] for case in SYSTEM_FAILURES])
def test_a_failure_to_read_keeps_the_systems_error(tmp_path, case, name, code, builtin, kind):
    (tmp_path / "dir.MAP").mkdir()
    (tmp_path / "m.MAP").write_bytes(MAPS["random"])
    path = name(tmp_path)
    if path is None:
        pytest.skip("this user reads any file (root)")
    for call in (lambda: zonepix.read_map(path), lambda: zonepix.convert(path, tmp_path / "p.BMP")):
        with pytest.raises(builtin) as raised:
            call()
        error = raised.value
        assert type(error) is kind and isinstance(error, zonepix.Error)
        assert (error.errno, error.strerror, error.filename) == (code, os.strerror(code), str(path))
        assert str(error) == f"File can't open: {str(path)!r} ({os.strerror(code)})"
        assert "\n" not in str(error)
        again = pickle.loads(pickle.dumps(error))
        assert type(again) is kind and str(again) == str(error)
        assert (again.errno, again.strerror, again.filename, again.status) == (
            code, os.strerror(code), str(path), "cannot_open")
    assert not (tmp_path / "p.BMP").exists()


def test_an_error_without_the_systems_word_pickles_too(tmp_path):
    (tmp_path / "pic.BMP").write_bytes(MAPS["random"])
    error = failure(lambda: zonepix.convert(tmp_path / "pic.BMP", scale=1))
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is zonepix.Error and again.errno is None
    assert (again.status, again.filename, str(again)) == (
        "would_overwrite_map", str(tmp_path / "pic.BMP"),
        f"Picture would overwrite map: {str(tmp_path / 'pic.BMP')!r}")


def test_a_failure_on_a_dask_worker_reaches_the_client_as_itself(tmp_path):
    distributed = pytest.importorskip(
        "distributed", reason="dask.distributed is not installed (Debian: python3-distributed)")
    with distributed.Client(n_workers=1, threads_per_worker=1, processes=True,
                            dashboard_address=None) as client:
        future = client.submit(zonepix.read_map, str(tmp_path / "none.MAP"))
        with pytest.raises(zonepix.FileNotFound) as raised:
            future.result()
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == str(tmp_path / "none.MAP")


# Each way of naming a file that open() takes, and the names it refuses.
def test_every_path_form_names_the_file(tmp_path):
    (tmp_path / "m.MAP").write_bytes(MAPS["random"])
    for name in (str(tmp_path / "m.MAP"), os.fsencode(tmp_path / "m.MAP"), tmp_path / "m.MAP"):
        assert zonepix.read_map(name) == MAPS["random"]
        (tmp_path / "m.BMP").unlink(missing_ok=True)
        made = zonepix.convert(name, scale=1)
        assert type(made) is type(os.fspath(name))
        assert os.fsdecode(made) == str(tmp_path / "m.BMP") and (tmp_path / "m.BMP").exists()
    for name in (str(tmp_path / "s.BMP"), os.fsencode(tmp_path / "s.BMP"), tmp_path / "s.BMP"):
        (tmp_path / "s.BMP").unlink(missing_ok=True)
        zonepix.save_bmp(name, WORDS)
        assert (tmp_path / "s.BMP").read_bytes() == zonepix.bmp_bytes(WORDS)
    assert zonepix.picture_name_for(b"a/b.MAP") == b"a/b.BMP"
    assert zonepix.map_name_for(tmp_path / "town") == str(tmp_path / "town.MAP")


def test_a_name_with_a_nul_byte_is_refused_as_open_refuses_it(tmp_path):
    (tmp_path / "coast.MAP").write_bytes(MAPS["random"])
    (tmp_path / "x.BMP").write_bytes(b"old")
    calls = [
        lambda: zonepix.read_map(str(tmp_path / "coast.MAP") + "\0junk"),
        lambda: zonepix.read_map(os.fsencode(tmp_path / "coast.MAP") + b"\0junk"),
        lambda: zonepix.save_bmp(str(tmp_path / "x.BMP") + "\0y", WORDS),
        lambda: zonepix.convert(tmp_path / "coast.MAP", str(tmp_path / "c.BMP") + "\0x", 1),
        lambda: zonepix.convert(str(tmp_path / "coast.MAP") + "\0x", scale=1),
        lambda: zonepix.picture_name_for("a\0b"),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="embedded null byte"):
            call()
    with pytest.raises(ValueError, match="embedded null byte"):
        open(str(tmp_path / "coast.MAP") + "\0junk", "rb")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["coast.MAP", "x.BMP"]
    assert (tmp_path / "x.BMP").read_bytes() == b"old"


def test_a_path_given_as_a_map_is_refused_in_one_line(tmp_path):
    with pytest.raises(TypeError, match="read the file with zonepix.read_map"):
        zonepix.render(tmp_path / "m.MAP", 4)


# A child Python that limits its own address space to what it holds plus a little, then asks
# for a full-detail picture (96 MiB) and for a conversion at full detail, where neither the
# picture's buffer nor its file's mapping can then be had.
OUT_OF_MEMORY = """
import resource, sys, zonepix
data = zonepix.read_map(sys.argv[1])
with open("/proc/self/statm") as statm:
    held = int(statm.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (held + (32 << 20), resource.RLIM_INFINITY))
for call in (lambda: zonepix.render(data, 5), lambda: zonepix.convert(sys.argv[1], sys.argv[2], 5)):
    try:
        call()
        print("drawn")
    except MemoryError as error:
        print(f"MemoryError: {error}")
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"),
                    reason="no /proc/self/statm to learn the address space held")
def test_a_picture_without_memory_raises_memory_error(tmp_path):
    (tmp_path / "m.MAP").write_bytes(MAPS["random"])
    done = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, str(tmp_path / "m.MAP"),
                           str(tmp_path / "m.BMP")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "MemoryError: Memory Over\nMemoryError: Memory Over\n"
    assert not (tmp_path / "m.BMP").exists()
