"""Converting a folder tree of maps with dask.distributed, on one machine or a cluster:

    from dask.distributed import Client
    import zonepix.folder
    with Client("tcp://scheduler:8786") as client:       # or Client(LocalCluster(...))
        report = zonepix.folder.convert_folder("maps", scale=4, client=client)
    for path, message in report.failed:
        print(f"{path}: {message}")

or from a shell, `python3 -m zonepix.folder maps 4 [--scheduler tcp://scheduler:8786]`.

Every file below the folder whose name ends in ".map" in any case is converted as
`zonepix NAME SCALE` run in its own folder would: the picture goes beside its map, with the
tool's bytes, through its safe save. The workers must see the folder under the same path (a
shared or network file system on a cluster) and have zonepix installed. Maps are handed out in
batches, a few for every worker thread, so that the scheduler's work per map stays small;
Dask's own progress bar counts the batches (the command shows it on a terminal only). A map
that fails is listed with the tool's message or the reason below, and never stops the others.
The command starts one worker process for each processor it may run on, ends with status 2
when the folder does not exist, and quotes each failing name as `ls` does on a terminal.

A tree that other users may write is safe to convert, as root too, on Linux with /proc: only
maps that are regular files in the tree are read, reached through its own folders (a link to a
folder is not entered, and a folder that became a link meanwhile is not followed), and opened so
that no pipe or device can keep a conversion waiting. A map with several names is read only
when it belongs to the owner of its folder or to the user. A picture is written only at a name
that is missing or a regular file with one name: a symbolic link there, the user's own too, is
not followed. Everything else is listed as a failure with its reason. The map and its folder
are held open from these checks to the conversion, which reads that very map and saves into
that very folder through their names in /proc/self/fd, whatever becomes of their own names
meanwhile (a folder swapped for a link to one outside the tree, say). The picture's name is
looked at just before the save, and the save itself holds to the same rule at its own look and
opening (zonepix.convert with follow_links=False): a link, pipe or second name put there in
between is refused with "File can't open" and left as it is, never written through. Failures
name the map and picture by their paths in the tree, as the tree's own names.

Where the system shows no open descriptor as a name (other systems, or Linux without /proc
mounted, of which the command warns), the checks are the same but the conversion reaches the
map and the picture by their paths: a user who swaps one of the tree's folders for a link in
the moment between the checks and the conversion can steer that conversion out of the tree.

A run that a signal ends (SIGTERM to a worker, Ctrl+C) can leave the temporary file of a save
in progress beside its picture (".zonepix-<process>-<random>.tmp", which can be removed), with
the older picture whole: the module does not undo a save when the process ends.
"""

import argparse
import errno
import os
import stat
import sys
from dataclasses import dataclass, field
from typing import Any, List, Optional, Tuple

import zonepix

# Batches per worker thread: enough to keep every thread busy to the end, few enough that the
# scheduler's cost per batch stays small beside a batch's conversions.
BATCHES_PER_THREAD = 4

# Why a name of the tree was not converted, besides the tool's own messages.
MAP_IS_A_LINK = "Map is a symbolic link"
MAP_IS_NO_FILE = "Map is not a regular file"
MAP_HAS_OTHER_NAMES = "Map has several names and is another user's"
FOLDER_LEFT_THE_TREE = "Folder is no longer in the tree"
PICTURE_IS_NO_FILE = "Picture is not a regular file"
PICTURE_HAS_OTHER_NAMES = "Picture has several names"
PICTURE_IS_A_LINK = "Picture is a symbolic link"

_OPEN_FLAGS = os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NOFOLLOW", 0)
# Where the system shows an open descriptor as a name, the checked map and folder are used
# through it, so that nothing can be swapped in between.
_DESCRIPTORS = "/proc/self/fd"
# What the command says on Linux when the system shows no descriptor of its own there.
NOT_HELD = ("warning: /proc/self/fd does not show this process's open folders: maps and "
            "pictures are reached by their paths, which a user who can write the tree can swap "
            "for links during the run")
# Whether names can be opened relative to an open folder; where not (Windows), the checks are
# made by path.
_OPENS_IN_FOLDERS = os.open in os.supports_dir_fd and hasattr(os, "O_DIRECTORY")


@dataclass
class Report:
    """What became of every map: the pictures written, and (map, message) for each failure."""

    converted: List[str] = field(default_factory=list)
    failed: List[Tuple[str, str]] = field(default_factory=list)


def find_maps(folder):
    """Every name below `folder` whose name ends in ".map" in any case, sorted; folders that are
    links are not entered. FileNotFoundError or NotADirectoryError when `folder` is no
    folder."""
    if not os.path.isdir(folder):
        missing = not os.path.lexists(folder)
        raise (FileNotFoundError if missing else NotADirectoryError)(
            errno.ENOENT if missing else errno.ENOTDIR, "No such folder", os.fspath(folder))
    found = []
    for root, _, files in os.walk(folder):
        found.extend(os.path.join(root, name) for name in files if name.lower().endswith(".map"))
    return sorted(found)


class _Refused(Exception):
    """A name of the tree that is not converted, with the reason."""


def _open_folder(root, parts):
    """A descriptor of the folder root/parts..., reached through folders only."""
    folder = os.open(root, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) | os.O_DIRECTORY)
    for part in parts:
        try:
            inner = os.open(part, _OPEN_FLAGS | os.O_DIRECTORY, dir_fd=folder)
        except OSError as failure:
            os.close(folder)
            if failure.errno in (errno.ELOOP, errno.ENOTDIR):
                raise _Refused(FOLDER_LEFT_THE_TREE) from None
            raise
        os.close(folder)
        folder = inner
    return folder


class _Folders:
    """The folder of the last map, kept open for the next map of the same folder: a batch's
    maps come sorted, so most follow one of their folder."""

    def __init__(self):
        self._parts, self._descriptor, self._shown = None, None, None

    def open(self, root, parts):
        """The folder's descriptor, or None where names are not opened relative to one."""
        if not _OPENS_IN_FOLDERS:
            return None
        if parts != self._parts:
            self.close()
            self._descriptor = _open_folder(root, parts)
            self._shown = _held_name(self._descriptor)
            self._parts = parts
        return self._descriptor

    def shown(self):
        """The open folder's name in /proc/self/fd, or None where the system shows none."""
        return self._shown

    def close(self):
        if self._descriptor is not None:
            os.close(self._descriptor)
        self._parts, self._descriptor, self._shown = None, None, None


def _check_map(folder, leaf):
    """A descriptor of the map `leaf` of `folder` once it is shown to be one to read (`leaf`
    a whole path where `folder` is None)."""
    look = os.lstat(leaf, dir_fd=folder)
    if stat.S_ISLNK(look.st_mode):
        raise _Refused(MAP_IS_A_LINK)
    if not stat.S_ISREG(look.st_mode):
        raise _Refused(MAP_IS_NO_FILE)
    # O_NONBLOCK: a pipe or device put there since the look opens at once, and is refused.
    try:
        descriptor = os.open(leaf, _OPEN_FLAGS | os.O_NONBLOCK | getattr(os, "O_NOCTTY", 0),
                             dir_fd=folder)
    except OSError as failure:
        if failure.errno == errno.ELOOP:
            raise _Refused(MAP_IS_A_LINK) from None
        raise
    opened = os.fstat(descriptor)
    reason = None
    if not stat.S_ISREG(opened.st_mode):
        reason = MAP_IS_NO_FILE
    elif opened.st_nlink > 1 and opened.st_uid not in (os.geteuid(), (
            os.fstat(folder) if folder is not None else os.stat(os.path.dirname(leaf))).st_uid):
        # Another name of it may be outside the tree, and the file another user's secret.
        reason = MAP_HAS_OTHER_NAMES
    if reason:
        os.close(descriptor)
        raise _Refused(reason)
    return descriptor


def _check_picture(folder, leaf):
    """Refuses a picture's name in `folder` (`leaf` a whole path where `folder` is None) that
    is not missing, a folder (which the save refuses) or a regular file with one name."""
    try:
        look = os.lstat(leaf, dir_fd=folder)
    except FileNotFoundError:
        return
    if stat.S_ISLNK(look.st_mode):
        raise _Refused(PICTURE_IS_A_LINK)
    if stat.S_ISDIR(look.st_mode):
        return  # the tool's own refusal says it
    if not stat.S_ISREG(look.st_mode):
        raise _Refused(PICTURE_IS_NO_FILE)
    if look.st_nlink > 1:
        raise _Refused(PICTURE_HAS_OTHER_NAMES)


def _held_name(descriptor):
    """The name under which the system shows the open `descriptor` ("/proc/self/fd/N"), or
    None where it shows none, or not this one (no /proc, or one of another process's view).
    Opening that name reaches the very file or folder held, whatever became of its own name."""
    name = f"{_DESCRIPTORS}/{descriptor}"
    try:
        if os.path.samestat(os.stat(name), os.fstat(descriptor)):
            return name
    except OSError:
        pass
    return None


def _shows_folders(folder):
    """Whether this process reaches an open folder such as `folder` through its held name
    (True too for a folder it cannot open, whose maps are then each refused)."""
    try:
        descriptor = os.open(folder, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) | os.O_DIRECTORY)
    except OSError:
        return True
    try:
        return _held_name(descriptor) is not None
    finally:
        os.close(descriptor)


def convert_map(root, relative, scale, held=None, folders=None):
    """Converts the map `relative` (a path below the absolute folder `root`) by the rules for a
    tree above; returns the picture's path. Raises what zonepix.convert raises (its filename
    the map's or picture's path below `root`), _Refused with the reason a name is not
    converted, or OSError where a name cannot be looked at. `held` False has the map and
    picture reached by their paths even where the system shows open descriptors as names;
    `folders` keeps the map's folder open for the next call."""
    parts = relative.split(os.sep)
    leaf = parts.pop()
    picture_leaf = zonepix.picture_name_for(leaf)
    map_shown = os.path.join(root, *parts, leaf)
    picture = os.path.join(root, *parts, picture_leaf)
    kept = folders or _Folders()
    try:
        folder = kept.open(root, parts)
        # Names in the open folder, or whole paths where none is open.
        def name_of(name):
            return name if folder is not None else os.path.join(root, *parts, name)

        descriptor = _check_map(folder, name_of(leaf))
        try:
            _check_picture(folder, name_of(picture_leaf))
            # The conversion reads the map and saves into the folder that were checked, through
            # the names the system gives the open ones (shown for the folder, so for the map
            # too); only where it gives none, by path.
            held_folder = kept.shown() if held is not False else None
            held_map = f"{_DESCRIPTORS}/{descriptor}" if held_folder else None
            map_path = held_map or map_shown
            picture_path = os.path.join(held_folder, picture_leaf) if held_map else picture
            try:
                zonepix.convert(map_path, picture_path, scale=scale, follow_links=False)
            except zonepix.Error as failure:
                # The failure names the file as the caller knows it, not by its handle.
                failure.filename = map_shown if failure.filename == map_path else picture
                raise
        finally:
            os.close(descriptor)
    finally:
        if folders is None:
            kept.close()
    return picture


def convert_batch(root, paths, scale):
    """Converts each map of `paths` (below `root`); one result (map, picture, failure message)
    for each."""
    results = []
    folders = _Folders()
    try:
        for path in paths:
            try:
                picture = convert_map(root, os.path.relpath(path, root), scale, folders=folders)
                results.append((path, picture, None))
            except (_Refused, zonepix.Error, MemoryError, ValueError) as failure:
                # The tool's own line for the library's failures; the report names the map.
                message = failure.message if isinstance(failure, zonepix.Error) else str(failure)
                results.append((path, None, message))
            except OSError:
                # A name of the tree that cannot be looked at or opened (gone, no permission),
                # as the tool would say of it.
                results.append((path, None, zonepix._message("cannot_open")))
    finally:
        folders.close()
    return results


def _batches(paths, count):
    count = max(1, min(len(paths), count))
    return [paths[i::count] for i in range(count)]


def convert_folder(folder: "zonepix.FileName", scale: int = zonepix.DEFAULT_SCALE,
                   client: Optional[Any] = None, progress: bool = True) -> Report:
    """Converts every map below `folder` at `scale` on the workers of the dask.distributed
    `client` (the current client when None), showing Dask's progress bar unless `progress`
    is False, and returns a Report, whose paths are absolute. FileNotFoundError or
    NotADirectoryError when `folder` is no folder."""
    from dask.distributed import get_client
    from dask.distributed import progress as show_progress

    zonepix._scale(scale)
    # The workers need not share this process's working folder: they are given whole paths.
    root = os.path.abspath(folder)
    paths = find_maps(root)
    client = client or get_client()
    threads = sum(client.nthreads().values()) or 1
    batches = _batches(paths, BATCHES_PER_THREAD * threads)
    futures = client.map(convert_batch, [root] * len(batches), batches, scale=scale, pure=False)
    if progress and futures:
        show_progress(futures, notebook=False)
    report = Report()
    for batch in client.gather(futures):
        for path, picture, failure in batch:
            if failure is None:
                report.converted.append(picture)
            else:
                report.failed.append((path, failure))
    return report


# Characters that a shell reads as more than themselves anywhere in a word, and at its start.
_SHELL_SPECIAL = set(" !\"$&'()*;<=>?[\\^`|")
_SHELL_SPECIAL_FIRST = set("#~")
_SPECIAL_IN_DOUBLE_QUOTES = set("\"$`\\!")
_CONTROL_ESCAPES = {"\a": "a", "\b": "b", "\t": "t", "\n": "n", "\v": "v", "\f": "f", "\r": "r"}


def _is_control(character):
    return ord(character) < 32 or ord(character) == 127 or "\udc80" <= character <= "\udcff"


def quoted(name):
    """`name` as `ls` shows it on a terminal (its shell-escape quoting), so that a newline or a
    control character in a name cannot forge a line of output."""
    if name and not (name[0] in _SHELL_SPECIAL_FIRST or any(
            c in _SHELL_SPECIAL or _is_control(c) for c in name)):
        return name
    if "'" in name and not any(c in _SPECIAL_IN_DOUBLE_QUOTES or _is_control(c) for c in name):
        return f'"{name}"'
    # In single quotes, as ls writes them: a quote is written escaped outside them, and a
    # control character as $'\n' outside them, which are opened again only for what follows.
    pieces, quoting = ["'"], True
    for character in name:
        if character == "'":
            pieces.append("'\\''" if quoting else "\\''")
            quoting = True
        elif _is_control(character):
            code = ord(character) - 0xdc00 if ord(character) >= 0xdc80 else ord(character)
            pieces.append(("'" if quoting else "") +
                          f"$'\\{_CONTROL_ESCAPES.get(character, format(code, '03o'))}'")
            quoting = False
        else:
            pieces.append(character if quoting else "'" + character)
            quoting = True
    if quoting:
        pieces.append("'")
    return "".join(pieces)


def processors_allowed():
    """How many processors this process may run on."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m zonepix.folder",
        description="Converts every map below FOLDER with dask.distributed.")
    parser.add_argument("folder")
    parser.add_argument("scale", nargs="?", type=int, default=zonepix.DEFAULT_SCALE)
    parser.add_argument("--scheduler", help="a scheduler's address, tcp://HOST:8786; "
                        "without it, a local cluster of one worker process per processor "
                        "this process may run on")
    arguments = parser.parse_args(argv)
    if not os.path.isdir(arguments.folder):
        parser.error(f"no such folder: {quoted(arguments.folder)}")
    if sys.platform.startswith("linux") and not _shows_folders(arguments.folder):
        print(f"{parser.prog}: {NOT_HELD}", file=sys.stderr)
    from dask.distributed import Client, LocalCluster

    if arguments.scheduler:
        client = Client(arguments.scheduler)
    else:
        client = Client(LocalCluster(n_workers=processors_allowed(), threads_per_worker=1,
                                     processes=True, dashboard_address=":0"))
    with client:
        # Dask's progress bar redraws its line: only a terminal shows it as meant.
        report = convert_folder(arguments.folder, arguments.scale, client,
                                progress=sys.stdout.isatty())
    for path, message in report.failed:
        print(f"{quoted(path)}: {message}", file=sys.stderr)
    print(f"{len(report.converted)} converted, {len(report.failed)} failed")
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
