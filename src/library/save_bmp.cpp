// Saving a picture through the tool's own safe save.
#include <mutex>
#include <new>

#include "bmp/save_bmp.h"
#include "library/picture_access.h"
#include "platform/file_identity.h"

namespace zonepix {
namespace {

// The save keeps, for the whole process, one account of what an interrupting signal must undo
// and one set of file operations whose state lasts through a save: two saves at once would
// mix them up. Saves from several threads therefore take turns; drawing never waits here.
std::mutex& save_turns() {
  static std::mutex turns;
  return turns;
}

Status save(const std::string& file_name, PictureView picture, const FileIdentity& source) {
  if (!writable_as_bmp(picture)) {
    return Status::unsupported_picture;
  }
  const BorrowedImage borrowed(picture);
  const std::lock_guard<std::mutex> turn(save_turns());
  switch (save_bmp(file_name, borrowed.image(), source)) {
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
    return save(file_name, picture, FileIdentity{});
  } catch (const std::bad_alloc&) {
    return Status::out_of_memory;
  } catch (...) {
    return Status::cannot_write;
  }
}

Status save_bmp(const std::string& file_name, PictureView picture,
                const LoadedMap& source) noexcept {
  try {
    return save(file_name, picture, FileIdentity{source.volume, source.file});
  } catch (const std::bad_alloc&) {
    return Status::out_of_memory;
  } catch (...) {
    return Status::cannot_write;
  }
}

}  // namespace zonepix
