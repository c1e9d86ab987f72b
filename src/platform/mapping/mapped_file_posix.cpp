// Mapping a file to fill on Linux and macOS; the filling itself is filling_posix.cpp's.
#include <fcntl.h>
#include <sys/mman.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>

#include "platform/mapping/filling.h"
#include "platform/mapping/mapped_file.h"
#include "platform/mapping/picture_way.h"
#include "platform/mapping/threads.h"

namespace zonepix::platform {
namespace {

#ifdef __linux__
// Reserves `size` bytes for the open, empty file `descriptor` and maps them for writing.
MapStatus reserve_and_map(int descriptor, std::size_t size, bool large_pages, std::uint8_t*& bytes,
                          int& system_error) {
  int reserved = 0;
  do {
    reserved = fallocate(descriptor, 0, 0, static_cast<off_t>(size));
  } while (reserved != 0 && errno == EINTR);
  if (reserved != 0) {
    const int error = errno;
    // btrfs reserves the bytes as they are, also where it compresses them (a mount, directory
    // or file so set): its refusal is no proof that the picture lacks room, and the buffer's
    // way, which takes only what the compressed bytes need, is taken instead.
    struct statfs system {};
    if (error == ENOSPC && fstatfs(descriptor, &system) == 0 &&
        // Magic numbers are 32 bits; a 32-bit system's signed f_type holds btrfs's below 0.
        static_cast<std::uint32_t>(system.f_type) == std::uint32_t{BTRFS_SUPER_MAGIC}) {
      return MapStatus::not_mapped;
    }
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
      system_error = error;
      return MapStatus::no_room;
    }
    return MapStatus::not_mapped;
  }
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  if (mapped == MAP_FAILED) {
    return MapStatus::not_mapped;
  }
#ifdef MADV_HUGEPAGE
  if (large_pages) {
    madvise(mapped, size, MADV_HUGEPAGE);
  }
#else
  static_cast<void>(large_pages);
#endif
  bytes = static_cast<std::uint8_t*>(mapped);
  return MapStatus::mapped;
}
#endif

}  // namespace

FileSystemKind file_system_named([[maybe_unused]] std::uint64_t file_system) {
#ifdef __linux__
  // EXT4_SUPER_MAGIC also names ext2 and ext3 mounted by the same driver; a file system of
  // theirs without extents refuses the reservation, and the file is then written.
  switch (file_system) {
    case EXT4_SUPER_MAGIC:
      return FileSystemKind::ext4;
    case XFS_SUPER_MAGIC:
      return FileSystemKind::xfs;
    case TMPFS_MAGIC:
      return FileSystemKind::tmpfs;
    case BTRFS_SUPER_MAGIC:
      return FileSystemKind::btrfs;
    default:
      break;
  }
#endif
  return FileSystemKind::other;
}

int filling_threads(int parts) {
  return std::clamp(processors_available(), 1, std::clamp(parts, 1, most_filling_threads));
}

bool files_can_be_mapped() {
#ifdef __linux__
  return true;
#else
  return false;
#endif
}

MapStatus FileMapping::map([[maybe_unused]] Handle file, [[maybe_unused]] std::size_t size,
                           [[maybe_unused]] bool large_pages) {
  unmap();
  system_error_ = 0;
#ifdef __linux__
  // The account is claimed first: without one the file is written, never reserved in vain.
  account_ = claim_filling_account();
  if (account_ == nullptr) {
    return MapStatus::not_mapped;
  }
  const MapStatus status =
      reserve_and_map(static_cast<int>(file), size, large_pages, bytes_, system_error_);
  if (status != MapStatus::mapped) {
    give_back_filling_account(*account_);
    account_ = nullptr;
    return status;
  }
  size_ = size;
  return MapStatus::mapped;
#else
  return MapStatus::not_mapped;
#endif
}

bool FileMapping::fill(void (*writer)(void* context, std::uint8_t* bytes, int part), void* context,
                       int parts) {
  if (bytes_ == nullptr) {
    return false;
  }
  return fill_accounted(*account_, bytes_, size_, writer, context, parts, filling_threads(parts));
}

void FileMapping::unmap() {
  if (bytes_ != nullptr) {
    munmap(bytes_, size_);
    bytes_ = nullptr;
    size_ = 0;
  }
  if (account_ != nullptr) {
    give_back_filling_account(*account_);
    account_ = nullptr;
  }
}

}  // namespace zonepix::platform
