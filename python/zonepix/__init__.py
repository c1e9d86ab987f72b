"""zonepix: tile maps as numpy arrays, BMP files and Pillow images.

    import zonepix
    words = zonepix.render(open("town.MAP", "rb").read(), scale=4)  # uint16, 1024 x 1024
    rgb = zonepix.to_rgb(words)                                     # uint8, 1024 x 1024 x 3
    zonepix.save_bmp("town.BMP", words)        # the file `zonepix town.MAP 4` writes

Pixels are the tool's 5-5-5 words: red in bits 10-14, green in bits 5-9, blue in bits 0-4,
rows from the top. Drawing, converting, reading and saving let other Python threads run.

Failures raise: zonepix.Error (an OSError) for the files, with the tool's own message
("File can't open", "File can't read", "Picture would overwrite map", "File can't write") and
the file's name in .filename; MemoryError("Memory Over"); ValueError for a scale other than 1
to 6, a map shorter than MAP_SIZE bytes or an array that is no picture.

`import zonepix.pillow` lets Pillow open map files; zonepix.folder converts a folder tree with
dask.distributed.
"""

import os

from . import _zonepix

__all__ = [
    "MAP_SIZE", "SCALES", "Error", "render", "to_rgb", "bmp_bytes", "save_bmp", "read_map",
    "convert", "picture_size", "map_name_for", "picture_name_for",
]

__version__ = ".".join(str(part) for part in _zonepix.VERSION)

#: The size of a map file in bytes.
MAP_SIZE = _zonepix.MAP_SIZE
#: The scales: 1 to 4 and 6 are reduced pictures, 5 is full detail.
SCALES = (1, 2, 3, 4, 5, 6)


class Error(OSError):
    """A map or picture file could not be opened, read or written.

    str(error) is the tool's own message; .filename names the file; .status is the library's
    name for the failure ("cannot_open", "cannot_read", "would_overwrite_map", "cannot_write").
    """

    def __init__(self, status, filename):
        super().__init__(_zonepix.message(status))
        self.status = status
        self.filename = filename

    def __str__(self):
        return _zonepix.message(self.status)


_FILE_FAILURES = ("cannot_open", "cannot_read", "would_overwrite_map", "cannot_write")


def _checked(outcome, filename=None):
    status, value = outcome
    if status == "ok":
        return value
    if status == "out_of_memory":
        raise MemoryError(_zonepix.message(status))
    if status in _FILE_FAILURES:
        raise Error(status, filename)
    raise ValueError(_zonepix.message(status))


def _scale(scale):
    if isinstance(scale, bool) or not isinstance(scale, int):
        raise TypeError(f"a scale is an int from 1 to 6, not {scale!r}")
    return scale


def render(data, scale=4):
    """Draws a map (bytes-like, at least MAP_SIZE bytes; only the first MAP_SIZE are read) at
    `scale` and returns the picture as a numpy uint16 array of height x width words."""
    return _checked(_zonepix.render(data, _scale(scale)))


def to_rgb(array):
    """The picture of 5-5-5 words `array` (height x width) as uint8 red, green and blue
    (height x width x 3). Each 5-bit field v becomes (v << 3) | (v >> 2), its top bits
    repeated below it, so 0 is 0 and 31 is 255, as image viewers show a 16-bit BMP. Bit 15 is
    ignored."""
    return _checked(_zonepix.to_rgb(array))


def bmp_bytes(array):
    """The bytes of the BMP file that the tool writes for the picture `array` (uint16, height x
    width, an even width), through the tool's own writer."""
    return _checked(_zonepix.bmp_bytes(array))


def save_bmp(path, array):
    """Saves the picture `array` as the BMP file `path` exactly as the tool saves one: the same
    bytes, an older picture replaced whole or left as it was."""
    _checked(_zonepix.save_bmp(os.fsencode(path), array), os.fspath(path))


def read_map(path):
    """The first MAP_SIZE bytes of the map file `path`, read as the tool reads it: a shorter
    file reads as if the rest were zero bytes. The name is used as given (no ".MAP" added)."""
    return _checked(_zonepix.read_map(os.fsencode(path)), os.fspath(path))


def convert(map_path, picture_path=None, scale=4):
    """What `zonepix MAP SCALE` does, without its progress lines: reads the map file, draws it
    and saves the picture. Without `picture_path` the picture goes beside the map, under the
    name the tool gives it when run in the map's folder (`maps/town.MAP` gives
    `maps/town.BMP`). A scale other than 1 to 6 writes the 54-byte header-only file, as the
    tool does. Returns the picture's path."""
    map_path = os.fspath(map_path)
    if picture_path is None:
        folder, leaf = os.path.split(map_path)
        picture_path = os.path.join(folder, picture_name_for(leaf))
    picture_path = os.fspath(picture_path)
    status, _ = _zonepix.convert(os.fsencode(map_path), os.fsencode(picture_path), _scale(scale))
    if status == "ok":
        return picture_path
    # "File can't open" may be the map's or the picture's: the map is the one when it cannot
    # be read now either, as the tool's "Loading" line would have shown.
    failed = picture_path
    if status == "cannot_read" or (
            status == "cannot_open" and _zonepix.read_map(os.fsencode(map_path))[0] != "ok"):
        failed = map_path
    return _checked((status, None), failed)


def picture_size(scale):
    """(width, height) of the picture of `scale`; (0, 0) for a number that is no scale."""
    return _zonepix.picture_size(scale)


def map_name_for(map_argument):
    """The map file the tool reads for a map argument: ".MAP" appended when it has no '.'."""
    return os.fsdecode(_zonepix.map_name_for(os.fsencode(map_argument)))


def picture_name_for(map_argument):
    """The picture the tool writes for a map argument: from its first '.' on replaced by
    ".BMP" (a '.' in a folder's name counts too), or ".BMP" appended."""
    return os.fsdecode(_zonepix.picture_name_for(os.fsencode(map_argument)))
