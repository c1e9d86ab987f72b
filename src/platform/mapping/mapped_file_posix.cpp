// Mapping a file to fill on Linux and macOS, and the bus-error handler that turns a page the
// system refuses into a failed filling.
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>

#include "platform/mapping/mapped_file.h"
#include "platform/mapping/picture_way.h"
#include "platform/mapping/threads.h"

namespace zonepix::platform {
namespace {

// The filling in progress, which the handler reads: set before the filling's threads start
// and cleared after they have all ended, so the handler sees either a whole range or none.
std::uint8_t* volatile filled_from = nullptr;
std::uint8_t* volatile filled_to = nullptr;
struct sigaction before_filling {};

// Each thread of the filling: where a refused page sends it back to. A slot is taken and its
// thread and jump point are set before `active` is, so that the handler, which runs on the
// thread that met the page, finds its own slot whole or not at all. The handler reads the
// other threads' slots too, while they set theirs: hence atomics, which are lock-free here
// and so may be read in a handler.
struct Filler {
  std::atomic<pthread_t> thread{};
  sigjmp_buf refused{};
  std::atomic<int> active{0};
};
static_assert(std::atomic<pthread_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
std::array<Filler, most_filling_threads> fillers;

// The slot of the thread the handler runs on, or null.
Filler* filler_of_this_thread() {
  const pthread_t self = pthread_self();
  for (Filler& filler : fillers) {
    if (filler.active.load(std::memory_order_acquire) != 0 &&
        pthread_equal(filler.thread.load(std::memory_order_relaxed), self) != 0) {
      return &filler;
    }
  }
  return nullptr;
}

// C linkage, as the system calls it, and internal linkage from this first declaration on:
// the name stays out of the library's global names.
extern "C" {
static void refuse_page(int signal_number, siginfo_t* info, void* context);
}
extern "C" void refuse_page(int signal_number, siginfo_t* info, void* /*context*/) {
  // A fault of the system's own (a positive code) on a page of the file stops the filling.
  const auto* address = static_cast<std::uint8_t*>(info->si_addr);
  if (info->si_code > 0 && address >= filled_from && address < filled_to) {
    if (Filler* filler = filler_of_this_thread()) {
      siglongjmp(filler->refused, 1);
    }
  }
  // Any other bus error goes to the handler before this one (which undoes the save and ends
  // the process), or to the default action: it is blocked while this handler runs, so raising
  // it again delivers it there as soon as this one returns.
  sigaction(signal_number, &before_filling, nullptr);
  raise(signal_number);
}

// One filling's parts, which its threads take one at a time.
struct Parts {
  void (*writer)(void* context, std::uint8_t* bytes, int part);
  void* context;
  std::uint8_t* bytes;
  int count;
  std::atomic<int> next_part{0};
  std::atomic<int> next_slot{0};
  std::atomic<bool> refused{false};
};

// The body of each thread of a filling.
void fill_parts(void* work) {
  auto& parts = *static_cast<Parts*>(work);
  Filler& filler = fillers[static_cast<std::size_t>(parts.next_slot.fetch_add(1))];
  filler.thread.store(pthread_self(), std::memory_order_relaxed);
  // A bus error that is blocked ends the process whatever handler is set; the jump back
  // restores this thread's mask as it is here.
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  sigset_t mask_before;
  pthread_sigmask(SIG_UNBLOCK, &bus, &mask_before);
  if (sigsetjmp(filler.refused, 1) == 0) {
    filler.active.store(1, std::memory_order_release);
    for (int part = 0; !parts.refused.load(std::memory_order_relaxed) &&
                       (part = parts.next_part.fetch_add(1)) < parts.count;) {
      parts.writer(parts.context, parts.bytes, part);
    }
  } else {
    parts.refused.store(true);
  }
  filler.active.store(0, std::memory_order_release);
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
}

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
  const int descriptor = static_cast<int>(file);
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
      system_error_ = error;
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
#endif
  bytes_ = static_cast<std::uint8_t*>(mapped);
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
  struct sigaction guard {};
  guard.sa_sigaction = refuse_page;
  guard.sa_flags = SA_SIGINFO;
  // Every other signal waits while the handler runs; the jump out restores the mask.
  sigfillset(&guard.sa_mask);
  sigaction(SIGBUS, &guard, &before_filling);
  filled_from = bytes_;
  filled_to = bytes_ + size_;
  Parts work{writer, context, bytes_, parts};
  const int threads = run_on_threads(fill_parts, &work, filling_threads(parts));
  assert(threads <= most_filling_threads);
  static_cast<void>(threads);
  filled_from = nullptr;
  filled_to = nullptr;
  sigaction(SIGBUS, &before_filling, nullptr);
  return !work.refused.load() && work.next_part.load() >= parts;
}

void FileMapping::unmap() {
  if (bytes_ != nullptr) {
    munmap(bytes_, size_);
    bytes_ = nullptr;
    size_ = 0;
  }
}

}  // namespace zonepix::platform
