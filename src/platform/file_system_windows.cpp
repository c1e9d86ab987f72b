// The file operations of a save on Windows, and the console handler that undoes an interrupted
// one. Each operation is one or two calls of the Win32 API; output_file.cpp decides. Windows
// names files by their whole name: the directory is held open, and its current name, which the
// system gives from the handle, is put before every name.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/interrupts.h"

namespace zonepix::platform {
namespace {

// What the console handler undoes. It is set only under the lock, which the handler takes
// too, so the handler sees a whole undo or none, and never undoes a step half done.
SRWLOCK undo_lock = SRWLOCK_INIT;
volatile LONG undo_kind = static_cast<LONG>(Undo::nothing);
HANDLE volatile undo_handle = INVALID_HANDLE_VALUE;
const char* volatile undo_name = nullptr;

// Every sharing mode: on Linux nothing stops another program from reading, writing or
// renaming a file that this one has open, and the handler deletes open files.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

constexpr std::size_t most_per_call = std::numeric_limits<DWORD>::max() / 2 + 1;

// Empties an open file from its start.
bool truncate_open(HANDLE file) {
  LARGE_INTEGER start{};
  return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Runs on a thread of its own when the console sends an event. The lock is never given back:
// the process ends here, and the run must not go on with the file in the meantime.
BOOL WINAPI undo_and_end(DWORD /*event*/) {
  AcquireSRWLockExclusive(&undo_lock);
  switch (static_cast<Undo>(undo_kind)) {
    case Undo::nothing:
      break;
    case Undo::remove_file:
      // The file may still be open; it was opened to allow this, and goes when the process's
      // handles are closed.
      DeleteFileA(undo_name);
      break;
    case Undo::empty_file:
      truncate_open(undo_handle);
      break;
  }
  // With the status that the system's own handler gives (Wine's gives 0 instead).
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

Failure failure_of(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return Failure::none;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Failure::exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return Failure::refused;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
#ifdef ERROR_DISK_QUOTA_EXCEEDED
    case ERROR_DISK_QUOTA_EXCEEDED:
#endif
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Failure::no_room;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Failure::busy;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return Failure::unsupported;
    default:
      return Failure::other;
  }
}

Failure result_of(BOOL succeeded) {
  return succeeded ? Failure::none : failure_of(GetLastError());
}

// The system's handle, from the integer that the operations share with the POSIX ones.
HANDLE as_handle(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information) {
  return {information.dwVolumeSerialNumber,
          std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

// The file's identity and what else the checks need, from the handle. False for what is not a
// file on a disk (a console, a pipe, a device), which has none.
bool information_of(HANDLE file, BY_HANDLE_FILE_INFORMATION& information) {
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information);
}

// The directory part of `name`, with its trailing separator, or "" for the current directory.
// Both slashes separate, and "C:town" names town in drive C's current directory.
std::size_t directory_length(const std::string& name) {
  const std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string::npos) {
    return separator + 1;
  }
  return name.size() >= 2 && name[1] == ':' ? 2 : 0;
}

// The name from the root of its drive, or the name as it is where it has none.
std::string full_name(const std::string& name) {
  std::string full(MAX_PATH, '\0');
  DWORD length =
      GetFullPathNameA(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = GetFullPathNameA(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) {
    return name;
  }
  full.resize(length);
  return full;
}

class WindowsFileSystem final : public FileSystem {
 public:
  Failure open_directory(const std::string& name, std::string& leaf, DirectoryLook& look) override {
    look = {};
    const std::size_t length = directory_length(name);
    directory_ = name.substr(0, length);
    leaf = name.substr(length);
    // Held open (letting it be renamed) so that every later name is found in this directory
    // wherever it is moved: the system gives its current name from the handle.
    directory_handle_ =
        CreateFileA(directory_.empty() ? "." : directory_.c_str(), FILE_READ_ATTRIBUTES, share_all,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    opened_as_ = current_directory();
    return Failure::none;
  }

  std::uint64_t file_system_kind() override { return 0; }

  void close_directory() override {
    if (directory_handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(directory_handle_);
      directory_handle_ = INVALID_HANDLE_VALUE;
    }
  }

  Failure look(const std::string& name, NameLook& look) override {
    look = {};
    const std::string path = at(name);
    // A handle with no access at all, through any link, shows which file the name leads to (a
    // directory too, with backup semantics); the attributes of the name itself show a link.
    const HANDLE probe = CreateFileA(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD error = GetLastError();
    const DWORD own = GetFileAttributesA(path.c_str());
    const bool link = own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (probe == INVALID_HANDLE_VALUE) {
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        return failure_of(error);
      }
      look.kind = link ? NameKind::link : NameKind::missing;
      return Failure::none;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool on_disk = information_of(probe, information);
    CloseHandle(probe);
    look.leads_to_file = true;
    look.owned = true;  // every file the process may write is its own to replace
    if (!on_disk) {
      look.kind = NameKind::other;
      return Failure::none;
    }
    look.identity = identity_of(information);
    look.links = information.nNumberOfLinks;
    look.size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    look.read_only = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    look.kind = link ? NameKind::link
                : (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? NameKind::directory
                    : NameKind::regular;
    return Failure::none;
  }

  // Where a link leads is not read on Windows: a link that leads nowhere is not followed.
  Failure link_target(const std::string& /*name*/, std::string& /*target*/) override {
    return Failure::unsupported;
  }

  Failure open_existing(const std::string& name, OpenedFile& file) override {
    return opened(CreateFileA(at(name).c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
                  file);
  }

  Failure create_new(const std::string& name, NewFile kind, OpenedFile& file) override {
    const DWORD attributes =
        kind == NewFile::picture ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_HIDDEN;
    return opened(CreateFileA(at(name).c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                              attributes, nullptr),
                  file);
  }

  // The system's own replacement (replace_keeping_rights) carries the replaced file's
  // attributes and access rights over: nothing is read, and nothing differs to be given.
  Failure read_metadata(Handle /*file*/, FileMetadata& metadata) override {
    metadata = {};
    return Failure::none;
  }
  Failure set_access_list(Handle /*file*/, const std::vector<char>* /*list*/) override {
    return Failure::unsupported;
  }
  Failure set_group(Handle /*file*/, std::uint32_t /*group*/) override {
    return Failure::unsupported;
  }
  Failure set_mode(Handle /*file*/, std::uint32_t /*mode*/) override {
    return Failure::unsupported;
  }
  Failure set_attribute(Handle /*file*/, const ExtendedAttribute& /*attribute*/) override {
    return Failure::unsupported;
  }

  LockResult lock(Handle file, int milliseconds) override {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    for (;;) {
      OVERLAPPED whole{};
      if (LockFileEx(as_handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     MAXDWORD, MAXDWORD, &whole)) {
        return LockResult::locked;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
        return LockResult::unsupported;
      }
      if (GetTickCount64() >= deadline) {
        return LockResult::busy;
      }
      Sleep(10);
    }
  }

  Failure truncate(Handle file) override { return result_of(truncate_open(as_handle(file))); }

  Failure write(Handle handle, std::span<ByteRange> ranges) override {
    const HANDLE file = as_handle(handle);
    // Windows writes one buffer a call, so small ranges are gathered into one buffer first; a
    // range at least as large as the buffer goes out where it lies.
    constexpr std::size_t gathered_size = std::size_t{1} << 18;
    std::vector<std::uint8_t> gathered;
    const bool written = write_all(ranges, [&](std::span<const ByteRange> left) -> std::ptrdiff_t {
      const std::uint8_t* data = left.front().data;
      std::size_t size = std::min(left.front().size, most_per_call);
      if (size < gathered_size && left.size() > 1) {
        gathered.clear();
        for (const ByteRange& range : left) {
          const std::size_t room = gathered_size - gathered.size();
          gathered.insert(gathered.end(), range.data, range.data + std::min(range.size, room));
          if (range.size >= room) {
            break;
          }
        }
        data = gathered.data();
        size = gathered.size();
      }
      DWORD done = 0;
      if (!WriteFile(file, data, static_cast<DWORD>(size), &done, nullptr)) {
        return -1;
      }
      return static_cast<std::ptrdiff_t>(done);
    });
    return written ? Failure::none : Failure::other;
  }

  Failure close(Handle file) override { return result_of(CloseHandle(as_handle(file))); }

  Failure rename_new(const std::string& from, const std::string& to) override {
    const std::string source = at(from);
    SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    return result_of(MoveFileExA(source.c_str(), at(to).c_str(), 0));
  }

  // Windows cannot exchange two names.
  Failure exchange(const std::string& /*from*/, const std::string& /*to*/) override {
    return Failure::unsupported;
  }

  Failure replace_keeping_rights(const std::string& from, const std::string& to) override {
    // The system's own replacement, which gives the new file the old one's attributes and
    // access rights, as the same picture, and removes the old one.
    // Given whole: Wine finds no directory for a name without one.
    const std::string source = full_name(at(from));
    const std::string target = full_name(at(to));
    SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (ReplaceFileA(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr)) {
      return Failure::none;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      // The old picture is gone already, and ours still has its name: it takes the picture's.
      return result_of(MoveFileExA(source.c_str(), target.c_str(), 0));
    }
    return failure_of(error);
  }

  Failure rename_over(const std::string& from, const std::string& to) override {
    return result_of(MoveFileExA(at(from).c_str(), at(to).c_str(), MOVEFILE_REPLACE_EXISTING));
  }

  Failure remove(const std::string& name) override {
    return result_of(DeleteFileA(at(name).c_str()));
  }

  std::uint64_t process_number() override { return GetCurrentProcessId(); }

  std::uint64_t random_number() override {
    unsigned int high = 0;
    unsigned int low = 0;
    if (rand_s(&high) == 0 && rand_s(&low) == 0) {
      return std::uint64_t{high} << 32 | low;
    }
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ULL;
  }

  void hold_interrupts() override { AcquireSRWLockExclusive(&undo_lock); }

  void release_interrupts() override { ReleaseSRWLockExclusive(&undo_lock); }

  void set_undo(Undo undo, Handle file, const std::string& name) override {
    undo_path_ = at(name);
    undo_kind = static_cast<LONG>(undo);
    undo_handle = as_handle(file);
    undo_name = undo_path_.c_str();
  }

 private:
  // The directory's current name as the system gives it from the handle, or "".
  std::string current_directory() const {
    if (directory_handle_ == INVALID_HANDLE_VALUE) {
      return {};
    }
    std::string current(MAX_PATH, '\0');
    DWORD length = GetFinalPathNameByHandleA(directory_handle_, current.data(),
                                             static_cast<DWORD>(current.size()), 0);
    if (length >= current.size()) {
      current.resize(length + 1);
      length = GetFinalPathNameByHandleA(directory_handle_, current.data(),
                                         static_cast<DWORD>(current.size()), 0);
    }
    if (length == 0 || length >= current.size()) {
      return {};
    }
    current.resize(length);
    return current;
  }

  // The name `name` in the picture's directory: by the name given on the command line while
  // the directory has not moved, and from its current name once it has.
  std::string at(const std::string& name) const {
    const std::string current = current_directory();
    if (current.empty() || current == opened_as_) {
      return directory_ + name;
    }
    return current + "\\" + name;
  }

  static Failure opened(HANDLE handle, OpenedFile& file) {
    file = {};
    if (handle == INVALID_HANDLE_VALUE) {
      return failure_of(GetLastError());
    }
    file.handle = reinterpret_cast<Handle>(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    if (information_of(handle, information)) {
      file.identity = identity_of(information);
      file.regular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
      file.size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    }
    return Failure::none;
  }

  std::string directory_;
  HANDLE directory_handle_ = INVALID_HANDLE_VALUE;
  std::string opened_as_;  // the directory's name when it was opened, from its handle
  std::string undo_path_;
};

}  // namespace

void install_interrupt_handlers() {
  // Ctrl+C that the parent disabled never reaches the handler.
  SetConsoleCtrlHandler(undo_and_end, TRUE);
}

FileSystem& system_file_system() {
  static WindowsFileSystem files;
  return files;
}

}  // namespace zonepix::platform
