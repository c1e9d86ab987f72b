// Where a picture's name puts it: the directory that the save opens once, and the name in it
// that every later step uses. Written once for every system; each gives its own way of
// writing paths.
#pragma once

#include <string>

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

}  // namespace zonepix::platform
