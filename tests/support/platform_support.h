// What the system the tests run on can do, so that a test of a condition it cannot make is
// skipped there with the reason, rather than failed or passed for nothing:
//
//   if (!testing::has_posix_signals) {
//     GTEST_SKIP() << testing::no_posix_signals;
//   }
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/file_identity.h"

namespace zonepix::testing {

#ifdef _WIN32
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

// Signals sent to a process (kill, SIGINT, SIGPIPE, SIGXFSZ) and their dispositions.
inline constexpr bool has_posix_signals = !on_windows;
inline constexpr const char* no_posix_signals = "this system has no POSIX signals";

// Resource limits on a child process (setrlimit). Under qemu-user, which the cross builds'
// tests run in, the address-space limit does not reach the emulated tool.
#ifdef ZONEPIX_CHILD_EMULATOR
inline constexpr bool runs_under_emulator = true;
#else
inline constexpr bool runs_under_emulator = false;
#endif
inline constexpr bool has_resource_limits = !on_windows;
inline constexpr const char* no_resource_limits = "this system has no resource limits";
// macOS takes the address-space limit but does not hold a process to it.
#ifdef __APPLE__
inline constexpr bool address_space_limit_holds = false;
#else
inline constexpr bool address_space_limit_holds = true;
#endif
inline constexpr bool can_limit_address_space =
    has_resource_limits && address_space_limit_holds && !runs_under_emulator;
inline constexpr const char* no_address_space_limit =
    on_windows ? no_resource_limits
    : !address_space_limit_holds
        ? "this system does not hold a process to its address-space limit"
        : "an address-space limit does not reach a tool run under an emulator";

// Users, permission bits and their checks (chmod, chown, a directory that takes no new file).
inline constexpr bool has_posix_permissions = !on_windows;
inline constexpr const char* no_posix_permissions = "this system has no POSIX permissions";

// /proc/self/mem, which fails a read with an I/O error, and /dev/full, which fails every write.
#ifdef __linux__
inline constexpr bool has_failing_files = true;
#else
inline constexpr bool has_failing_files = false;
#endif
inline constexpr const char* no_failing_files = "this system has no /proc/self/mem or /dev/full";

// Whether the tests, and the tool with them, are built under AddressSanitizer, which reserves
// far more address space than a run uses and loads its own library before main().
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool under_address_sanitizer = true;
#else
inline constexpr bool under_address_sanitizer = false;
#endif
#else
inline constexpr bool under_address_sanitizer = false;
#endif

// Whether the system renames and removes a file by the name its directory had when the file
// was opened, as Wine does: once the directory has moved it can do neither.
bool renames_by_the_old_name();

// Keeps this thread, and the processes it starts from now on, to the first `count` of the
// processors it may run on, for as long as it lives (Linux); kept() is false where it could
// not, as where the process may run on fewer.
class KeptToProcessors {
 public:
  explicit KeptToProcessors(int count);
  KeptToProcessors(const KeptToProcessors&) = delete;
  KeptToProcessors& operator=(const KeptToProcessors&) = delete;
  ~KeptToProcessors();
  bool kept() const { return kept_; }

 private:
  std::vector<int> before_;  // the processors it could run on before
  bool kept_ = false;
};

// Whether this process may make symbolic links (Windows gives the right to few users).
bool can_make_symlinks();
inline constexpr const char* no_symlinks = "this process may not make symbolic links";

// The identity of the file at `path`, as the system gives it for the file's own handle or
// status, independently of the tool's platform layer.
FileIdentity file_identity(const std::filesystem::path& path);

// The process's file creation mask (0 where the system has none), and the user that owns the
// file at `path` (0 where the system has no such number).
unsigned process_umask();
std::uint32_t file_owner(const std::filesystem::path& path);

}  // namespace zonepix::testing
