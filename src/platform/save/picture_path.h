// Where a picture's name puts it: the directory that the save opens once, and the name in it
// that every later step uses, or on Windows a device that is in no directory. Written once for
// every system; each gives its own way of writing paths.
#pragma once

#include <string>
#include <string_view>

namespace zonepix::platform {

enum class PathStyle {
  posix,    // "/" separates; a name without one is in the current directory
  windows,  // "/" and "\" separate, and "C:town" names town in drive C's current directory
};

struct PicturePath {
  std::string directory;  // as the system opens it: "." for the current directory
  std::string leaf;       // the last part, which may be empty ("maps/")
};

PicturePath split_picture_path(const std::string& name, PathStyle style);

// Whether Windows takes the whole name `name`, as the user gave it, for a device wherever it
// is: its last part (after the last "/" or "\"), or any piece of that part between colons, is
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, or COM or LPT and one digit (0 to 9, or a superscript
// 1, 2 or 3), in any case, before any extension and with any spaces after it ("nul",
// "Con.bmp", "lpt1  .x.y", "aux:"). A share's path (\\server\...) and one in the system's
// own namespace (\\?\..., \\.\...) name no such device, but for \\.\CON. Where versions of
// Windows, or what they document, differ (COM0 and LPT0, a name with an extension, the
// superscripts, a piece after a colon), the name counts as a device: a device is opened by its
// whole name, which opens an existing file of that name too, and never makes a file in the
// directory that Windows itself would not let a program open.
bool is_windows_device_name(std::wstring_view name);

}  // namespace zonepix::platform
