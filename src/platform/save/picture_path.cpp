#include "platform/save/picture_path.h"

namespace zonepix::platform {

PicturePath split_picture_path(const std::string& name, PathStyle style) {
  if (style == PathStyle::posix) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
      return {".", name};
    }
    return {slash == 0 ? std::string("/") : name.substr(0, slash), name.substr(slash + 1)};
  }
  // On Windows the directory keeps its trailing separator, so that "C:\town" opens the root
  // of C and "C:town" drive C's current directory.
  const std::size_t separator = name.find_last_of("/\\");
  const std::size_t length = separator != std::string::npos       ? separator + 1
                             : name.size() >= 2 && name[1] == ':' ? 2
                                                                  : 0;
  return {length == 0 ? std::string(".") : name.substr(0, length), name.substr(length)};
}

}  // namespace zonepix::platform
