// Mapping a file to fill on Linux and macOS, and the bus-error handler that turns a page the
// system refuses into a failed filling.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>

#include "platform/mapped_file.h"

namespace zonepix::platform {
namespace {

// The filling in progress, which the handler reads: set before the filling starts and cleared
// after it, in this thread, so the handler sees either a whole range or none.
volatile sig_atomic_t filling = 0;
std::uint8_t* volatile filled_from = nullptr;
std::uint8_t* volatile filled_to = nullptr;
sigjmp_buf refused;
struct sigaction before_filling {};

extern "C" void refuse_page(int signal_number, siginfo_t* info, void* /*context*/) {
  // A fault of the system's own (a positive code) on a page of the file stops the filling.
  const auto* address = static_cast<std::uint8_t*>(info->si_addr);
  if (filling != 0 && info->si_code > 0 && address >= filled_from && address < filled_to) {
    siglongjmp(refused, 1);
  }
  // Any other bus error goes to the handler before this one (which undoes the save and ends
  // the process), or to the default action: it is blocked while this handler runs, so raising
  // it again delivers it there as soon as this one returns.
  sigaction(signal_number, &before_filling, nullptr);
  raise(signal_number);
}

}  // namespace

bool mapping_pays([[maybe_unused]] Handle file) {
#ifdef __linux__
  struct statfs system {};
  if (fstatfs(static_cast<int>(file), &system) != 0) {
    return false;
  }
  // EXT4_SUPER_MAGIC also names ext2 and ext3 mounted by the same driver; a file system of
  // theirs without extents refuses the reservation, and the file is then written.
  return system.f_type == EXT4_SUPER_MAGIC || system.f_type == XFS_SUPER_MAGIC;
#else
  return false;
#endif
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
#ifdef __linux__
  const int descriptor = static_cast<int>(file);
  int reserved = 0;
  do {
    reserved = fallocate(descriptor, 0, 0, static_cast<off_t>(size));
  } while (reserved != 0 && errno == EINTR);
  if (reserved != 0) {
    return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? MapStatus::no_room
                                                                : MapStatus::not_mapped;
  }
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  if (mapped == MAP_FAILED) {
    return MapStatus::not_mapped;
  }
#ifdef MADV_HUGEPAGE
  if (large_pages) {
    madvise(mapped, size, MADV_HUGEPAGE);
  }
#endif
  bytes_ = static_cast<std::uint8_t*>(mapped);
  size_ = size;
  return MapStatus::mapped;
#else
  return MapStatus::not_mapped;
#endif
}

bool FileMapping::fill(void (*writer)(void* context, std::uint8_t* bytes), void* context) {
  if (bytes_ == nullptr) {
    return false;
  }
  struct sigaction guard {};
  guard.sa_sigaction = refuse_page;
  guard.sa_flags = SA_SIGINFO;
  // Every other signal waits while the handler runs; the jump out restores the mask below.
  sigfillset(&guard.sa_mask);
  sigaction(SIGBUS, &guard, &before_filling);
  // A bus error that is blocked or ignored ends the process whatever handler is set.
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  sigset_t mask_before;
  sigprocmask(SIG_UNBLOCK, &bus, &mask_before);
  filled_from = bytes_;
  filled_to = bytes_ + size_;
  volatile bool whole = false;
  if (sigsetjmp(refused, 1) == 0) {
    filling = 1;
    writer(context, bytes_);
    whole = true;
  }
  filling = 0;
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  sigaction(SIGBUS, &before_filling, nullptr);
  return whole;
}

void FileMapping::unmap() {
  if (bytes_ != nullptr) {
    munmap(bytes_, size_);
    bytes_ = nullptr;
    size_ = 0;
  }
}

}  // namespace zonepix::platform
