"""A folder tree converted with dask.distributed on a local cluster of worker processes."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

distributed = pytest.importorskip(
    "dask.distributed", reason="dask.distributed is not installed (Debian: python3-distributed)")

import zonepix  # noqa: E402
import zonepix.folder  # noqa: E402
from conftest import random_map  # noqa: E402

GOOD = ["a.MAP", "sub/b.map", "sub/deeper/with space.Map", "sub/deeper/tab\there.MAP",
        "dotted.dir/c.MAP", "d.old.MAP"]


def make_tree(root):
    for index, name in enumerate(GOOD):
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(random_map(200 + index))
    (root / "folder.MAP").mkdir()            # not a file: not looked at, as by find -type f
    (root / "self.MAP").write_bytes(random_map(301))
    (root / "self.BMP").symlink_to("self.MAP")  # a link at the picture's name, to the map
    (root / "blocked.MAP").write_bytes(random_map(300))
    (root / "blocked.BMP").mkdir()            # the picture's name is taken by a folder
    (root / "notes.txt").write_bytes(b"not a map")


def tool_tree(tool, root, scale):
    """README's recipe with the tool: each map converted in its own folder."""
    found = subprocess.run(["find", str(root), "-type", "f", "-iname", "*.map", "-print0"],
                           capture_output=True, check=True).stdout
    subprocess.run(["xargs", "-0", "-n", "1", "sh", "-c", 'cd "${2%/*}" && exec "$0" "${2##*/}" "$1"',
                    tool, str(scale)], input=found, capture_output=True)


def pictures(root):
    return {str(p.relative_to(root)): p.read_bytes()
            for p in sorted(root.rglob("*.BMP")) if p.is_file() and not p.is_symlink()}


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", silence_logs=40)
    with distributed.Client(cluster) as client:
        yield client
    cluster.close()


@pytest.mark.parametrize("scale", [1, 5])
def test_a_tree_gets_the_tools_pictures_and_its_failures_are_listed(tool, tmp_path, client,
                                                                     capsys, scale):
    make_tree(tmp_path / "dask")
    make_tree(tmp_path / "tool")
    report = zonepix.folder.convert_folder(tmp_path / "dask", scale=scale, client=client)
    tool_tree(tool, tmp_path / "tool", scale)

    expected = pictures(tmp_path / "tool")
    assert len(expected) == len(GOOD)
    assert pictures(tmp_path / "dask") == expected
    assert sorted(report.converted) == sorted(str(tmp_path / "dask" / n) for n in expected)
    assert sorted(report.failed) == [
        (str(tmp_path / "dask" / "blocked.MAP"), "File can't open"),
        (str(tmp_path / "dask" / "self.MAP"), zonepix.folder.PICTURE_IS_A_LINK)]
    # Dask's own progress bar, on standard output.
    assert "100% Completed" in capsys.readouterr().out


def hostile_tree(tmp_path):
    """A tree with names that lead out of it, and what converting it must list."""
    tree, outside = tmp_path / "tree", tmp_path / "outside"
    tree.mkdir()
    outside.mkdir()
    for name in ["target.conf", "kept.BMP", "secret.MAP"]:
        (outside / name).write_bytes(random_map(len(name)))
    (outside / "x.MAP").write_bytes(random_map(7))
    for index, name in enumerate(["evil", "new", "twice", "inner", "many", "good"]):
        (tree / f"{name}.MAP").write_bytes(random_map(400 + index))
    (tree / "evil.BMP").symlink_to(outside / "target.conf")
    (tree / "new.BMP").symlink_to(outside / "created.conf")
    os.link(outside / "kept.BMP", tree / "twice.BMP")
    (tree / "inner-target.BMP").write_bytes(b"older")
    (tree / "inner.BMP").symlink_to("inner-target.BMP")
    os.link(tree / "many.MAP", tree / "many-too.data")
    (tree / "outside.MAP").symlink_to(outside / "secret.MAP")
    (tree / "linked").symlink_to(outside)          # a folder that is a link: not entered
    expected = [("evil.MAP", zonepix.folder.PICTURE_IS_A_LINK),
                ("new.MAP", zonepix.folder.PICTURE_IS_A_LINK),
                ("inner.MAP", zonepix.folder.PICTURE_IS_A_LINK),
                ("outside.MAP", zonepix.folder.MAP_IS_A_LINK),
                ("twice.MAP", zonepix.folder.PICTURE_HAS_OTHER_NAMES)]
    if os.geteuid() == 0:
        # Another user's map with a second name, another user's link at a picture's name, and
        # a device.
        (tree / "theirs.MAP").write_bytes(random_map(500))
        os.link(tree / "theirs.MAP", tree / "theirs-too.data")
        os.chown(tree / "theirs.MAP", 65534, 65534)
        (tree / "planted.MAP").write_bytes(random_map(501))
        (tree / "planted.BMP").symlink_to("planted-target.BMP")
        os.lchown(tree / "planted.BMP", 65534, 65534)
        os.mknod(tree / "device.MAP", 0o600 | 0o020000, os.makedev(1, 3))
        expected += [("device.MAP", zonepix.folder.MAP_IS_NO_FILE),
                     ("planted.MAP", zonepix.folder.PICTURE_IS_A_LINK),
                     ("theirs.MAP", zonepix.folder.MAP_HAS_OTHER_NAMES)]
    before = {name: (outside / name).read_bytes() for name in os.listdir(outside)}
    return tree, outside, expected, before


def expect_tree_kept(hostile, converted, failed):
    tree, outside, expected, before = hostile
    assert sorted(failed) == sorted((str(tree / n), m) for n, m in expected)
    assert sorted(converted) == [str(tree / n) for n in ["good.BMP", "many.BMP"]]
    assert {name: (outside / name).read_bytes() for name in os.listdir(outside)} == before
    # The user's own link inside the tree is not followed either, and stays as it was.
    assert (tree / "inner.BMP").is_symlink()
    assert (tree / "inner-target.BMP").read_bytes() == b"older"
    assert not (tree / "outside.BMP").exists()


def test_names_that_would_leave_the_tree_are_refused(tmp_path, client):
    hostile = hostile_tree(tmp_path)
    report = zonepix.folder.convert_folder(hostile[0], scale=1, client=client, progress=False)
    expect_tree_kept(hostile, report.converted, report.failed)


def test_names_are_checked_by_path_where_folders_cannot_be_held(tmp_path, monkeypatch):
    # As on a system that opens no name relative to an open folder (Windows).
    monkeypatch.setattr(zonepix.folder, "_OPENS_IN_FOLDERS", False)
    hostile = hostile_tree(tmp_path)
    results = zonepix.folder.convert_batch(str(hostile[0]), zonepix.folder.find_maps(hostile[0]),
                                           1)
    expect_tree_kept(hostile, [p for _, p, f in results if f is None],
                     [(m, f) for m, _, f in results if f is not None])


def test_the_save_itself_refuses_what_the_check_would(tmp_path, monkeypatch):
    # As if a name were swapped after the recipe's own look: the save's look holds the rule.
    monkeypatch.setattr(zonepix.folder, "_check_picture", lambda folder, leaf: None)
    hostile = hostile_tree(tmp_path)
    tree, outside, _, before = hostile
    results = zonepix.folder.convert_batch(str(tree), zonepix.folder.find_maps(tree), 1)
    failed = {os.path.basename(m): f for m, _, f in results if f is not None}
    for name in ["evil.MAP", "new.MAP", "inner.MAP", "twice.MAP"]:
        assert failed[name] == "File can't open", name
    assert {name: (outside / name).read_bytes() for name in os.listdir(outside)} == before
    assert (tree / "inner-target.BMP").read_bytes() == b"older"


def listing(folder):
    """Every name below `folder` with its kind and bytes (a link's target), to show it kept."""
    found = {}
    for path in sorted(Path(folder).rglob("*")):
        found[str(path.relative_to(folder))] = (
            ("link", os.readlink(path)) if path.is_symlink() else
            ("folder", None) if path.is_dir() else ("file", path.read_bytes()))
    return found


def swap_before_converting(monkeypatch, folder, outside):
    """Has the recipe's next conversion find `folder` swapped for a link to `outside` after
    its checks: the call swaps it, then converts. Returns where the folder was moved to and
    the (map, picture) names each call was given."""
    moved, calls, convert = folder.with_name(folder.name + ".moved"), [], zonepix.convert

    def swapping(map_path, picture_path, **options):
        if not calls:
            folder.rename(moved)
            folder.symlink_to(outside)
        calls.append((map_path, picture_path))
        return convert(map_path, picture_path, **options)
    monkeypatch.setattr(zonepix, "convert", swapping)
    return moved, calls


# A folder of the tree swapped for a link to one outside, with and without an older picture
# inside and a picture of that name outside.
@pytest.mark.parametrize("older", [False, True])
def test_a_folder_swapped_for_a_link_after_the_checks_is_still_the_one_converted(
        tmp_path, monkeypatch, older):
    if not os.path.isdir(zonepix.folder._DESCRIPTORS):
        pytest.skip("the system shows no open descriptor as a name: the conversion goes by path")
    tree, outside = tmp_path / "tree", tmp_path / "outside"
    (tree / "sub").mkdir(parents=True)
    outside.mkdir()
    inside = random_map(700)
    (tree / "sub" / "x.MAP").write_bytes(inside)
    (outside / "x.MAP").write_bytes(random_map(701))   # what a load by path would read
    if older:
        (tree / "sub" / "x.BMP").write_bytes(b"older")
        (outside / "x.BMP").write_bytes(b"root's own")
    before = listing(outside)
    moved, calls = swap_before_converting(monkeypatch, tree / "sub", outside)

    results = zonepix.folder.convert_batch(str(tree), [str(tree / "sub" / "x.MAP")], 1)

    assert len(calls) == 1 and (tree / "sub").is_symlink()
    assert results == [(str(tree / "sub" / "x.MAP"), str(tree / "sub" / "x.BMP"), None)]
    assert listing(outside) == before
    # The picture is the map inside's, in the folder that was checked.
    assert (moved / "x.BMP").read_bytes() == zonepix.bmp_bytes(zonepix.render(inside, 1))
    assert sorted(os.listdir(moved)) == ["x.BMP", "x.MAP"]


def test_where_folders_are_reached_by_path_a_swap_steers_the_conversion(tmp_path, monkeypatch):
    # The fallback, as on a system without /proc: the same swap reaches the folder outside.
    # This is the moment the docs say the recipe cannot hold there.
    monkeypatch.setattr(zonepix.folder, "_DESCRIPTORS", str(tmp_path / "no-proc"))
    tree, outside = tmp_path / "tree", tmp_path / "outside"
    (tree / "sub").mkdir(parents=True)
    outside.mkdir()
    (tree / "sub" / "x.MAP").write_bytes(random_map(702))
    (outside / "x.MAP").write_bytes(random_map(703))
    moved, calls = swap_before_converting(monkeypatch, tree / "sub", outside)

    results = zonepix.folder.convert_batch(str(tree), [str(tree / "sub" / "x.MAP")], 1)

    assert calls == [(str(tree / "sub" / "x.MAP"), str(tree / "sub" / "x.BMP"))]
    assert results[0][2] is None
    assert (outside / "x.BMP").read_bytes() == zonepix.bmp_bytes(
        zonepix.render(random_map(703), 1))
    assert not (moved / "x.BMP").exists()


def test_a_failed_conversion_names_the_trees_own_files(tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "blocked.MAP").write_bytes(random_map(704))
    (tmp_path / "sub" / "blocked.BMP").mkdir()    # the save refuses a folder at the name
    with pytest.raises(zonepix.Error) as raised:
        zonepix.folder.convert_map(str(tmp_path), os.path.join("sub", "blocked.MAP"), 1)
    assert raised.value.message == "File can't open"
    assert raised.value.filename == str(tmp_path / "sub" / "blocked.BMP")
    assert str(raised.value) == f"File can't open: {str(tmp_path / 'sub' / 'blocked.BMP')!r}"


def test_the_command_warns_where_open_folders_are_not_shown(tmp_path):
    # A process that /proc does not show: one of another PID namespace's view is the same.
    (tmp_path / "a.MAP").write_bytes(random_map(705))
    script = ("import sys, zonepix.folder as f; f._DESCRIPTORS = sys.argv[1]; "
              "sys.argv[1:] = sys.argv[2:]; sys.exit(f.main())")
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "no-proc"),
                           str(tmp_path), "1"], capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    warned = f"python3 -m zonepix.folder: {zonepix.folder.NOT_HELD}"
    assert (warned in done.stderr.decode().splitlines()) == sys.platform.startswith("linux")
    assert done.stdout.decode() == "1 converted, 0 failed\n"
    assert (tmp_path / "a.BMP").is_file()


def test_names_are_quoted_as_ls_quotes_them(tmp_path):
    if shutil.which("ls") is None or subprocess.run(
            ["ls", "--quoting-style=shell-escape", "-d", "."], capture_output=True).returncode:
        pytest.skip("no ls with --quoting-style (GNU coreutils)")
    names = ["plain.MAP", "with space.MAP", "new\nline.MAP", "tab\there", "it's", "a'b\"c",
             "a'b$", "~home", "in~side", "#hash", "in#side", "back\\slash", "bell\a",
             "\x7f", "\x01", "'\x01", "\x01'", "'", "é.MAP", "a=b", "a{b}", "x'\ny"]
    for name in names:
        (tmp_path / name).write_bytes(b"")
        shown = subprocess.run(["ls", "--quoting-style=shell-escape", "-d", "--", name],
                               cwd=tmp_path, capture_output=True, check=True).stdout
        assert zonepix.folder.quoted(name) == shown.decode().removesuffix("\n"), repr(name)


def test_workers_come_from_the_processors_allowed():
    if not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2:
        pytest.skip("this process cannot be kept to fewer processors than it has")
    first_two = sorted(os.sched_getaffinity(0))[:2]
    done = subprocess.run([sys.executable, "-c", "import zonepix.folder as f; "
                           "print(f.processors_allowed())"], capture_output=True, check=True,
                          preexec_fn=lambda: os.sched_setaffinity(0, first_two))
    assert done.stdout.decode().split() == ["2"]


def test_a_missing_folder_is_an_error(tmp_path):
    done = subprocess.run([sys.executable, "-m", "zonepix.folder", str(tmp_path / "none"), "1"],
                          capture_output=True, timeout=120)
    assert done.returncode == 2
    assert done.stdout == b""
    assert done.stderr.decode().splitlines()[-1] == (
        f"python3 -m zonepix.folder: error: no such folder: {tmp_path / 'none'}")
    with pytest.raises(FileNotFoundError):
        zonepix.folder.find_maps(tmp_path / "none")


def test_the_command_lists_failures_and_fails(tmp_path):
    make_tree(tmp_path)
    # Pipes that no conversion may wait for: a map, under a name that holds a newline, and a
    # picture's name.
    os.mkfifo(tmp_path / "new\nline.MAP")
    (tmp_path / "fifo.MAP").write_bytes(random_map(302))
    os.mkfifo(tmp_path / "fifo.BMP")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", silence_logs=40)
    try:
        scheduler = cluster.scheduler_address
        env = dict(os.environ)
        # A folder named relative to a working folder that the workers do not share.
        done = subprocess.run([sys.executable, "-m", "zonepix.folder", tmp_path.name, "2",
                               "--scheduler", scheduler], capture_output=True, env=env,
                              cwd=tmp_path.parent, timeout=120)
    finally:
        cluster.close()
    assert done.returncode == 1, done.stderr
    errors = done.stderr.decode().splitlines()
    assert f"{tmp_path / 'blocked.MAP'}: File can't open" in errors
    assert f"{tmp_path / 'self.MAP'}: Picture is a symbolic link" in errors
    assert f"'{tmp_path}/new'$'\\n''line.MAP': Map is not a regular file" in errors
    assert f"{tmp_path / 'fifo.MAP'}: Picture is not a regular file" in errors
    # Standard output is no terminal: the count alone, no progress bar redrawn over itself.
    assert done.stdout.decode() == f"{len(GOOD)} converted, 4 failed\n"
    assert all((tmp_path / Path(n).parent / (Path(n).name.split(".")[0] + ".BMP")).is_file()
               for n in GOOD)
