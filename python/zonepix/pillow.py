"""Pillow opens map files once this module is imported:

    import zonepix.pillow
    from PIL import Image
    Image.open("town.MAP").save("town.png")          # scale 4, 1,024 x 1,024, RGB

The scale is 4 unless chosen, in one of two ways:

    im = zonepix.pillow.open("town.MAP", scale=5)    # full detail, 6,144 x 8,192
    im = Image.open("town.MAP")
    im.draft("RGB", (2000, 2000))   # before loading: the smallest picture at least that size
                                    # (here scale 6, 2,048 x 2,048); full detail past 2,048

A map has no signature, so its bytes cannot tell it from another format's. Pillow therefore
tries every other format it knows first (the import loads all of Pillow's own formats and puts
this one after them), and a file that none of them takes is a map when its name ends in ".map"
in any case, or, for a file object without a name, when it holds exactly MAP_SIZE bytes. So a
PNG named town.map opens as the PNG it is. zonepix.pillow.open takes any file as a map. A map is read as the tool reads it: its first MAP_SIZE
bytes, a shorter one as if the rest were zero bytes. Each 5-bit field becomes 8 bits as
zonepix.to_rgb widens it.
"""

from __future__ import annotations

import io
import os
from typing import IO, Any, Optional, Tuple, Union

from PIL import Image, ImageFile

import zonepix

FORMAT = "ZONEPIX"
EXTENSION = ".map"
MIME = "image/x-zonepix-map"
DEFAULT_SCALE = zonepix.DEFAULT_SCALE

# The scales from the smallest picture to the largest.
_BY_SIZE = sorted(zonepix.SCALES, key=lambda s: zonepix.picture_size(s)[0] * zonepix.picture_size(s)[1])


def _stream_size(fp: Any) -> Optional[int]:
    try:
        here = fp.tell()
        end = fp.seek(0, io.SEEK_END)
        fp.seek(here)
        return int(end)
    except (OSError, AttributeError, ValueError):
        return None


class ZonepixImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "zonepix tile map"

    def _open(self) -> None:
        name = getattr(self.fp, "name", None)
        if not isinstance(name, (str, bytes, os.PathLike)):
            name = self.filename
        if name:
            if not os.fsdecode(name).lower().endswith(EXTENSION):
                raise SyntaxError("not a map file: its name does not end in .map")
        elif _stream_size(self.fp) != zonepix.MAP_SIZE:
            raise SyntaxError("not a map: a nameless stream of another size")
        self._set_mode("RGB")
        self._set_scale(DEFAULT_SCALE)

    def _set_mode(self, mode: str) -> None:
        # Pillow 10.1 and later keep the mode behind a read-only property.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = mode
        else:
            self.mode = mode

    def _set_scale(self, scale: int) -> None:
        if scale not in zonepix.SCALES:
            raise ValueError(zonepix._message("no_such_scale"))
        self.scale = scale
        self.info["zonepix_scale"] = scale
        self._size = zonepix.picture_size(scale)
        self.tile = [("zonepix", (0, 0) + self._size, 0, (scale,))]

    def draft(self, mode: Optional[str],
              size: Tuple[float, float]) -> Optional[Tuple[str, Tuple[int, int, int, int]]]:
        """Picks the smallest scale whose picture is at least `size` (width, height), full
        detail when none is; only before the picture is loaded. The mode stays RGB whatever
        `mode` asks. Returns the mode and, as Pillow's draft does, where the picture as it was
        lies in the new one: every scale shows the whole map, so that is the new picture's
        whole box."""
        if not self.tile or self.im is not None:
            return None
        for scale in _BY_SIZE:
            width, height = zonepix.picture_size(scale)
            if width >= size[0] and height >= size[1]:
                break
        else:
            scale = _BY_SIZE[-1]
        self._set_scale(scale)
        return self.mode, (0, 0) + self._size


class _MapDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer: bytes) -> Tuple[int, int]:
        data = self.fd.read(zonepix.MAP_SIZE)
        data += bytes(zonepix.MAP_SIZE - len(data))
        (scale,) = self.args
        self.set_as_raw(zonepix.to_rgb(zonepix.render(data, scale)).tobytes())
        return -1, 0


def open(fp: Union[zonepix.FileName, IO[bytes]], scale: int = DEFAULT_SCALE) -> Image.Image:
    """Opens `fp` (a name, a path or a binary file object) as a map at `scale`, whatever its
    name or size. Nothing is drawn until the picture is loaded."""
    scale = zonepix._scale(scale)
    if scale not in zonepix.SCALES:
        raise ValueError(zonepix._message("no_such_scale"))

    class _AtScale(ZonepixImageFile):
        def _open(self) -> None:
            self._set_mode("RGB")
            self._set_scale(scale)

    if isinstance(fp, os.PathLike):
        fp = os.fspath(fp)
    return _AtScale(fp)


def _accept(prefix: bytes) -> bool:
    """Any first bytes may begin a map: the name or the size decides, in _open."""
    return True


# Every format that Pillow has is loaded before this one is added, so that each of them is
# tried first: a format with a signature knows its files, and a map has none.
Image.init()
Image.register_open(FORMAT, ZonepixImageFile, _accept)
Image.register_extension(FORMAT, EXTENSION)
Image.register_mime(FORMAT, MIME)
Image.register_decoder("zonepix", _MapDecoder)
