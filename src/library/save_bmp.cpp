// Saving a picture through the tool's own safe save. Each save has its own file operations and
// its own record of what an interruption undoes, so saves from several threads run at once.
#include <new>

#include "bmp/save_bmp.h"
#include "library/name_rule.h"
#include "library/picture_access.h"
#include "library/saved_status.h"
#include "platform/file_identity.h"

namespace zonepix {
namespace {

Status save(const std::string& file_name, PictureView picture, const FileIdentity& source,
            Links links, int& system_error) {
  system_error = 0;
  if (!writable_as_bmp(picture)) {
    return Status::unsupported_picture;
  }
  const BorrowedImage borrowed(picture);
  return saved_status(save_bmp(file_name, borrowed.image(), source, name_rule(links)),
                      system_error);
}

// The save with nothing thrown out of it.
Status save_guarded(const std::string& file_name, PictureView picture, const FileIdentity& source,
                    Links links, int& system_error) noexcept {
  system_error = 0;
  try {
    return save(file_name, picture, source, links, system_error);
  } catch (const std::bad_alloc&) {
    return Status::out_of_memory;
  } catch (...) {
    return Status::cannot_write;
  }
}

}  // namespace

Status saved_status(const SaveResult& saved, int& system_error) {
  system_error = saved.system_error;
  switch (saved.status) {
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

Status save_bmp(const std::string& file_name, PictureView picture) noexcept {
  int system_error = 0;
  return save_bmp(file_name, picture, system_error);
}

Status save_bmp(const std::string& file_name, PictureView picture,
                const LoadedMap& source) noexcept {
  int system_error = 0;
  return save_bmp(file_name, picture, source, system_error);
}

Status save_bmp(const std::string& file_name, PictureView picture, int& system_error) noexcept {
  return save_guarded(file_name, picture, FileIdentity{}, Links::follow, system_error);
}

Status save_bmp(const std::string& file_name, PictureView picture, const LoadedMap& source,
                int& system_error) noexcept {
  return save_guarded(file_name, picture, FileIdentity{source.volume, source.file}, Links::follow,
                      system_error);
}

Status save_bmp(const std::string& file_name, PictureView picture, const LoadedMap& source,
                Links links, int& system_error) noexcept {
  return save_guarded(file_name, picture, FileIdentity{source.volume, source.file}, links,
                      system_error);
}

Status save_bmp(const std::string& file_name, PictureView picture, const LoadedMap& source,
                Links links) noexcept {
  int system_error = 0;
  return save_bmp(file_name, picture, source, links, system_error);
}

}  // namespace zonepix
