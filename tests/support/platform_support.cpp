/*
 * Finds out what the host can do by asking it or by trying, with the preprocessor choosing a body
 * for each system. The processor limit is undone by its destructor, and the symlink answer is kept
 * after the first call.
 */
#include "support/platform_support.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

#include <stdexcept>
#include <system_error>

#include "support/temp_dir.h"

namespace zonepix::testing {

bool renames_by_the_old_name() {
#ifdef _WIN32
  // Wine's ntdll exports this function and Windows' own does not, so one binary can tell them
  // apart at run time.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

#ifdef __linux__
KeptToProcessors::KeptToProcessors(int count) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return;
  }
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    // With processors 2, 3 and 5 allowed and a count of 2, before_ becomes 2, 3, 5 and some
    // becomes 2, 3.
    if (CPU_ISSET(cpu, &allowed)) {
      before_.push_back(cpu);
      if (CPU_COUNT(&some) < count) {
        CPU_SET(cpu, &some);
      }
    }
  }
  // With too few processors the comparison fails first and the affinity is left unchanged.
  kept_ = CPU_COUNT(&some) == count && sched_setaffinity(0, sizeof some, &some) == 0;
}

KeptToProcessors::~KeptToProcessors() {
  if (kept_) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    for (const int cpu : before_) {
      CPU_SET(cpu, &allowed);
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
  }
}
#else
KeptToProcessors::KeptToProcessors(int /*count*/) {}
KeptToProcessors::~KeptToProcessors() = default;
#endif

bool can_make_symlinks() {
  // The static runs the trial once; the link's target need not exist.
  static const bool can = [] {
    const TempDir dir;
    std::error_code error;
    std::filesystem::create_symlink("target", dir / "link", error);
    return !error;
  }();
  return can;
}

#ifdef _WIN32

FileIdentity file_identity(const std::filesystem::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + path.string());
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known) {
    throw std::runtime_error("no identity for " + path.string());
  }
  // The high half is widened before the shift: high 1 and low 2 give 0x100000002.
  return {information.dwVolumeSerialNumber,
          std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

unsigned process_umask() {
  return 0;
}

std::uint32_t file_owner(const std::filesystem::path& /*path*/) {
  return 0;
}

#else

FileIdentity file_identity(const std::filesystem::path& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) {
    throw std::runtime_error("cannot stat " + path.string());
  }
  return {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)};
}

unsigned process_umask() {
  // umask() can be read only by setting it, so the second call puts the old mask back.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

std::uint32_t file_owner(const std::filesystem::path& path) {
  struct stat file {};
  // Unlike stat in file_identity, lstat reports a symbolic link itself, not its target.
  if (lstat(path.c_str(), &file) != 0) {
    throw std::runtime_error("cannot stat " + path.string());
  }
  return file.st_uid;
}

#endif

}  // namespace zonepix::testing
