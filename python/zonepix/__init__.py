"""zonepix: tile maps as numpy arrays, BMP files and Pillow images.

    import zonepix
    words = zonepix.render(zonepix.read_map("town.MAP"), scale=4)  # uint16, 1024 x 1024
    rgb = zonepix.to_rgb(words)                                     # uint8, 1024 x 1024 x 3
    zonepix.save_bmp("town.BMP", words)        # the file `zonepix town.MAP 4` writes

Pixels are the tool's 5-5-5 words: red in bits 10-14, green in bits 5-9, blue in bits 0-4,
rows from the top. Drawing, converting, reading and saving let other Python threads run.

Scales: 1 to 4 and 6 are reduced pictures, 5 is full detail. A scale is any integer (an int
or a numpy integer, not a bool). render and picture_size refuse any other number as no
picture; convert, as the tool does, writes the 54-byte header-only BMP for it.

Paths are str, bytes or os.PathLike, as open() takes them; a name holding a NUL byte is
refused with ValueError, as open() refuses it.

Failures raise:
- zonepix.Error, an OSError, for the files. Its .status is the library's name for the failure
  ("cannot_open", "cannot_read", "would_overwrite_map", "cannot_write"), .message the tool's
  own line ("File can't open", ...), .filename the file, and .errno and .strerror what the
  system said where it said something (reading a map, and saving a picture: ENOENT for a
  missing folder, EACCES for one the process may not write, ENOSPC for a full disk; None
  where the save refused by itself, as for a read-only picture or the map itself). Where the
  system's error has an OSError subclass of its own, the exception is also one:
  zonepix.FileNotFound is a FileNotFoundError, zonepix.PermissionDenied a PermissionError,
  zonepix.IsADirectory an IsADirectoryError, zonepix.NotADirectory a NotADirectoryError.
  They pickle, so a failure on a Dask worker reaches the client as itself.
- MemoryError("Memory Over").
- ValueError for a scale other than 1 to 6 (render), a map in memory shorter than MAP_SIZE
  bytes or an array of words that is no picture; TypeError for a scale that is no integer, a
  map that is not bytes-like or an array that is not numpy.uint16.

A signal that ends the process during save_bmp or convert (SIGTERM, say, whose default the
module leaves as it is) leaves an older picture whole. Where the system makes the new picture
without a name until it is whole (Linux on ext4, xfs, btrfs, tmpfs and more), nothing is left
beside it, unless another thread of the program takes the signal in the short moment of the
exchange, when the new file has a temporary name; elsewhere a hidden
".zonepix-<process>-<random>.tmp" may be left there. A picture that had to be written in place
(a link, a file with several names) may be left cut short. The tool itself undoes its save
before it ends.

convert is the tool's own conversion: at full detail, where the picture's file system gains from
it, the picture is drawn straight into its new file on several threads, as the tool draws it,
and the module holds a handler for SIGBUS of its own meanwhile (a page of the file that the
system refuses ends the drawing as a failed write, not the process); the program's is put back
after.

`import zonepix.pillow` lets Pillow open map files; zonepix.folder converts a folder tree with
dask.distributed.
"""

from __future__ import annotations

import operator
import os

import numpy

from . import _zonepix

# The types are for type checkers alone: importing typing and numpy.typing would add more to
# the time of the import than the module's own code takes.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, AnyStr, NoReturn, Optional, Tuple, Union, overload

    import numpy.typing

    #: A file's name as open() takes one, of characters or of bytes.
    StrName = Union[str, os.PathLike[str]]
    BytesName = Union[bytes, os.PathLike[bytes]]
    FileName = Union[StrName, BytesName]
    #: A picture of 5-5-5 words, height x width.
    Words = numpy.typing.NDArray[numpy.uint16]
else:
    def overload(function):
        """typing.overload without typing: the definition after the overloads replaces them."""
        return function

__all__ = [
    "MAP_SIZE", "SCALES", "DEFAULT_SCALE", "Error", "FileNotFound", "PermissionDenied", "IsADirectory",
    "NotADirectory", "render", "to_rgb", "bmp_bytes", "save_bmp", "read_map", "convert",
    "picture_size", "map_name_for", "picture_name_for",
]

__version__ = ".".join(str(part) for part in _zonepix.VERSION)

#: The size of a map file in bytes.
MAP_SIZE: int = _zonepix.MAP_SIZE
#: The scales: 1 to 4 and 6 are reduced pictures, 5 is full detail.
SCALES: Tuple[int, ...] = _zonepix.SCALES
#: The scale drawn when none is given, as the tool draws it.
DEFAULT_SCALE: int = _zonepix.DEFAULT_SCALE


def _message(status: str) -> str:
    """The library's line for the status named `status` ("File can't open")."""
    text: str = _zonepix.STATUSES[status][0]
    return text


class Error(OSError):
    """A map or picture file could not be opened, read or written.

    .status is the library's name for the failure, .message the tool's own line, .filename
    the file; .errno and .strerror are the system's error, or None where none was reported.
    """

    def __init__(self, status: str, filename: Any, system_error: int = 0) -> None:
        if system_error:
            super().__init__(system_error, os.strerror(system_error), filename)
        else:
            super().__init__(_message(status))
            self.filename = filename
        self.status = status
        self.message: str = _message(status)
        self.system_error = system_error

    def __str__(self) -> str:
        text = f"{self.message}: {self.filename!r}"
        return f"{text} ({self.strerror})" if self.system_error else text

    def __reduce__(self) -> Tuple[Any, ...]:
        return type(self), (self.status, self.filename, self.system_error)


class FileNotFound(Error, FileNotFoundError):
    """The file, or a folder on its path, does not exist."""


class PermissionDenied(Error, PermissionError):
    """The system refused the file to this process."""


class IsADirectory(Error, IsADirectoryError):
    """The name is a folder's."""


class NotADirectory(Error, NotADirectoryError):
    """A name on the path, taken for a folder, is not one."""


# Which of the classes above a system error makes, from Python's own table of OSError's
# subclasses (OSError(ENOENT, ...) is a FileNotFoundError, and so on).
_BY_BUILTIN = {
    FileNotFoundError: FileNotFound,
    PermissionError: PermissionDenied,
    IsADirectoryError: IsADirectory,
    NotADirectoryError: NotADirectory,
}


def _error_class(system_error: int) -> type[Error]:
    if not system_error:
        return Error
    return _BY_BUILTIN.get(type(OSError(system_error, "")), Error)


def _fail(status: str, filename: Any = None, system_error: int = 0) -> NoReturn:
    # The C++ half says which kind of exception each status raises.
    message, kind = _zonepix.STATUSES[status]
    if kind == "memory":
        raise MemoryError(message)
    if kind == "file":
        raise _error_class(system_error)(status, filename, system_error)
    raise ValueError(message)


def _checked(outcome: Tuple[str, Any, int], filename: Any = None) -> Any:
    status, value, system_error = outcome
    if status != "ok":
        _fail(status, filename, system_error)
    return value


def _path(path: FileName) -> bytes:
    """The name as the system gets it; refuses what open() refuses."""
    name = os.fsencode(os.fspath(path))
    if b"\0" in name:
        raise ValueError("embedded null byte in a file name")
    return name


# The numbers that the C++ half takes as an int; any other integer is no scale.
_INT_RANGE = range(-2**31, 2**31)
_WHAT_A_SCALE_IS = f"a scale is an integer from {SCALES[0]} to {SCALES[-1]}"


def _scale(scale: Any) -> int:
    """The scale as an int: any integer (numpy's too), but not a bool, which is no number of a
    scale. A number that is no scale comes back as 0, which is none either."""
    if isinstance(scale, (bool, numpy.bool_)):
        raise TypeError(f"{_WHAT_A_SCALE_IS}, not a bool")
    try:
        number = operator.index(scale)
    except TypeError:
        raise TypeError(
            f"{_WHAT_A_SCALE_IS}, not {type(scale).__name__}") from None
    return number if number in _INT_RANGE else 0


def _map_bytes(data: Any) -> Any:
    if isinstance(data, (str, os.PathLike)):
        raise TypeError(f"a map is given as its bytes, not as a {type(data).__name__}: "
                        "read the file with zonepix.read_map")
    return data


def _picture(array: Any, what: str) -> Words:
    """`array` when it is a picture of words; says which way it is not."""
    if not isinstance(array, numpy.ndarray):
        raise TypeError(f"{what} takes a numpy array of uint16 words, not {type(array).__name__}")
    if array.dtype != numpy.uint16:
        raise TypeError(f"{what} takes an array of uint16 words, not of {array.dtype}")
    if array.ndim != 2:
        raise ValueError(f"{what} takes a picture of height x width words, not an array of "
                         f"{array.ndim} dimension{'' if array.ndim == 1 else 's'}")
    return array


def _bmp_picture(array: Any, what: str) -> Words:
    words = _picture(array, what)
    if words.shape[1] % 2 != 0:
        raise ValueError(f"{what}: a BMP of width {words.shape[1]} would need fill bytes at the "
                         "end of each row, which the tool never writes; the width must be even")
    return words


def render(data: Any, scale: int = DEFAULT_SCALE) -> Words:
    """Draws a map (bytes-like, at least MAP_SIZE bytes; only the first MAP_SIZE are read) at
    `scale` and returns the picture as a numpy uint16 array of height x width words."""
    result: Words = _checked(_zonepix.render(_map_bytes(data), _scale(scale)))
    return result


def to_rgb(array: Words) -> numpy.typing.NDArray[numpy.uint8]:
    """The picture of 5-5-5 words `array` (height x width) as uint8 red, green and blue
    (height x width x 3). Each 5-bit field v becomes (v << 3) | (v >> 2), its top bits
    repeated below it, so 0 is 0 and 31 is 255, as image viewers show a 16-bit BMP. Bit 15 is
    ignored."""
    rgb: numpy.typing.NDArray[numpy.uint8] = _checked(_zonepix.to_rgb(_picture(array, "to_rgb")))
    return rgb


def bmp_bytes(array: Words) -> bytes:
    """The bytes of the BMP file that the tool writes for the picture `array` (uint16, height x
    width, an even width), through the tool's own writer."""
    data: bytes = _checked(_zonepix.bmp_bytes(_bmp_picture(array, "bmp_bytes")))
    return data


def save_bmp(path: FileName, array: Words) -> None:
    """Saves the picture `array` (uint16, height x width, an even width) as the BMP file
    `path` exactly as the tool saves one: the same bytes, an older picture replaced whole or
    left as it was. A signal that ends the process meanwhile leaves the older picture whole and
    may, where the system cannot make the new file without a name, leave a hidden
    ".zonepix-<process>-<random>.tmp" beside it (see the module's help)."""
    words = _bmp_picture(array, "save_bmp")
    _checked(_zonepix.save_bmp(_path(path), words), os.fspath(path))


def read_map(path: FileName) -> bytes:
    """The first MAP_SIZE bytes of the map file `path`, read as the tool reads it: a shorter
    file reads as if the rest were zero bytes. The name is used as given (no ".MAP" added)."""
    data: bytes = _checked(_zonepix.read_map(_path(path)), os.fspath(path))
    return data


@overload
def convert(map_path: StrName, picture_path: Optional[StrName] = None,
            scale: int = DEFAULT_SCALE, follow_links: bool = True) -> str: ...


@overload
def convert(map_path: BytesName, picture_path: Optional[BytesName] = None,
            scale: int = DEFAULT_SCALE, follow_links: bool = True) -> bytes: ...


def convert(map_path: FileName, picture_path: Optional[FileName] = None,
            scale: int = DEFAULT_SCALE, follow_links: bool = True) -> Union[str, bytes]:
    """What `zonepix MAP SCALE` does, without its progress lines: reads the map file, draws it
    and saves the picture. Without `picture_path` the picture goes beside the map, under the
    name the tool gives it when run in the map's folder (`maps/town.MAP` gives
    `maps/town.BMP`). A scale other than 1 to 6 writes the 54-byte header-only file, as the
    tool does. Returns the picture's path, a str or bytes as `map_path` (or `picture_path`)
    was. A signal during the save may leave what save_bmp says.

    With `follow_links=False`, the save refuses (zonepix.Error, "File can't open") a
    symbolic link at the picture's name, one that leads nowhere too, anything there that is
    not a regular file (a pipe, a device, a folder) and a file with several names, and leaves
    it as it is. It applies this to its own look at the name and its own opening of the file,
    so a name checked before the call cannot be swapped for a link or a pipe in between: for
    trees that other users may write."""
    number = _scale(scale)
    map_name = os.fspath(map_path)
    picture_name = _beside(map_name) if picture_path is None else os.fspath(picture_path)
    status, saving, system_error = _zonepix.convert(_path(map_name), _path(picture_name), number,
                                                    follow_links)
    if status == "ok":
        return picture_name
    # "File can't open" may be the map's or the picture's: it is the picture's once the
    # conversion came to saving it.
    _fail(status, picture_name if saving else map_name, system_error)


def picture_size(scale: int) -> Tuple[int, int]:
    """(width, height) of the picture of `scale`; (0, 0) for a number that is no scale."""
    size: Tuple[int, int] = _zonepix.picture_size(_scale(scale))
    return size


def _same_kind(name: Union[str, bytes], result: bytes) -> Union[str, bytes]:
    return result if isinstance(name, bytes) else os.fsdecode(result)


def _beside(map_name: Union[str, bytes]) -> Union[str, bytes]:
    """The picture the tool writes for `map_name` when run in the map's folder."""
    if isinstance(map_name, bytes):
        folder, leaf = os.path.split(map_name)
        return os.path.join(folder, picture_name_for(leaf))
    text_folder, text_leaf = os.path.split(map_name)
    return os.path.join(text_folder, picture_name_for(text_leaf))


@overload
def map_name_for(map_argument: StrName) -> str: ...


@overload
def map_name_for(map_argument: BytesName) -> bytes: ...


def map_name_for(map_argument: FileName) -> Union[str, bytes]:
    """The map file the tool reads for a map argument: ".MAP" appended when it has no '.'.
    A str for a str or a path, bytes for bytes."""
    name = os.fspath(map_argument)
    return _same_kind(name, _zonepix.map_name_for(_path(name)))


@overload
def picture_name_for(map_argument: StrName) -> str: ...


@overload
def picture_name_for(map_argument: BytesName) -> bytes: ...


def picture_name_for(map_argument: FileName) -> Union[str, bytes]:
    """The picture the tool writes for a map argument: from its first '.' on replaced by
    ".BMP" (a '.' in a folder's name counts too), or ".BMP" appended. A str for a str or a
    path, bytes for bytes."""
    name = os.fspath(map_argument)
    return _same_kind(name, _zonepix.picture_name_for(_path(name)))
