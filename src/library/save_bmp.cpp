// Saving a picture through the tool's own safe save. Each save has its own file operations and
// its own record of what an interruption undoes, so saves from several threads run at once.
#include <new>

#include "bmp/save_bmp.h"
#include "library/name_rule.h"
#include "library/picture_access.h"
#include "platform/file_identity.h"

namespace zonepix {
namespace {

Status save(const std::string& file_name, PictureView picture, const FileIdentity& source,
            Links links) {
  if (!writable_as_bmp(picture)) {
    return Status::unsupported_picture;
  }
  const BorrowedImage borrowed(picture);
  switch (save_bmp(file_name, borrowed.image(), source, name_rule(links))) {
    case SaveStatus::saved:
      return Status::ok;
    case SaveStatus::cannot_open:
      return Status::cannot_open;
    case SaveStatus::would_overwrite_map:
      return Status::would_overwrite_map;
    case SaveStatus::cannot_write:
      return Status::cannot_write;
  }
  return Status::cannot_write;
}

}  // namespace

Status save_bmp(const std::string& file_name, PictureView picture) noexcept {
  try {
    return save(file_name, picture, FileIdentity{}, Links::follow);
  } catch (const std::bad_alloc&) {
    return Status::out_of_memory;
  } catch (...) {
    return Status::cannot_write;
  }
}

Status save_bmp(const std::string& file_name, PictureView picture,
                const LoadedMap& source) noexcept {
  return save_bmp(file_name, picture, source, Links::follow);
}

Status save_bmp(const std::string& file_name, PictureView picture, const LoadedMap& source,
                Links links) noexcept {
  try {
    return save(file_name, picture, FileIdentity{source.volume, source.file}, links);
  } catch (const std::bad_alloc&) {
    return Status::out_of_memory;
  } catch (...) {
    return Status::cannot_write;
  }
}

}  // namespace zonepix
