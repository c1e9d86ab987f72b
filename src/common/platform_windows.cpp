// The platform layer on Windows, on the Win32 API alone. Names are the bytes that main's argv
// holds, in the system's code page, and go to the "A" functions unchanged. Every file and both
// console streams are read and written as raw bytes: nothing translates line ends.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "common/platform.h"

namespace zonepix::platform {
namespace {

// The temporary picture that Ctrl+C, Ctrl+Break or the console closing removes. It is set,
// cleared and renamed only under the lock, so the handler sees a whole name or none, and never
// removes a file that has just been renamed to the picture.
SRWLOCK temporary_lock = SRWLOCK_INIT;
const char* volatile pending_temporary = nullptr;

// Runs on a thread of its own when the console sends an event. The lock is never given back:
// the process ends here, and the run must not rename the file in the meantime.
BOOL WINAPI remove_temporary_on_interrupt(DWORD /*event*/) {
  AcquireSRWLockExclusive(&temporary_lock);
  const char* name = pending_temporary;
  if (name != nullptr) {
    // The file is still open for writing; it was opened to allow this, and goes when the
    // process's handles are closed.
    DeleteFileA(name);
  }
  // With the status that the system's own handler gives (Wine's gives 0 instead).
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Holds the console's events back, as far as removing the temporary file goes, while it lives.
class TemporaryLocked {
 public:
  TemporaryLocked() { AcquireSRWLockExclusive(&temporary_lock); }
  TemporaryLocked(const TemporaryLocked&) = delete;
  TemporaryLocked& operator=(const TemporaryLocked&) = delete;
  ~TemporaryLocked() { ReleaseSRWLockExclusive(&temporary_lock); }
};

// OutputFile keeps the handle as an integer, which platform.h shares with the POSIX layer's
// descriptor.
HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

std::intptr_t as_integer(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// Every sharing mode: on Linux nothing stops another program from reading, writing or
// renaming a file that this one has open, and the interrupt handler deletes open files.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file's identity and what else the checks need, from the handle. False for what is not a
// file on a disk (a console, a pipe, a device), which has none.
bool information_of(HANDLE file, BY_HANDLE_FILE_INFORMATION& information) {
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information);
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information) {
  return {information.dwVolumeSerialNumber,
          std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

// Whether the open `file` is the map. What has no identity is not a file that could be it.
bool is_map_file(HANDLE file, const FileIdentity& map) {
  BY_HANDLE_FILE_INFORMATION information{};
  return information_of(file, information) && identity_of(information) == map;
}

// Closes a handle when it goes out of scope. Closing a file that was only read or looked at
// cannot lose data, so the result is of no interest.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(HANDLE handle) : handle_(handle) {}
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

constexpr std::size_t most_per_call = std::numeric_limits<DWORD>::max() / 2 + 1;

// Reads until `into` is full or the file ends. False on a read error.
bool read_up_to(HANDLE file, std::span<std::uint8_t> into) {
  while (!into.empty()) {
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min(into.size(), most_per_call));
    if (!ReadFile(file, into.data(), wanted, &got, nullptr)) {
      // A pipe whose writer has gone has ended, as a POSIX pipe does.
      return GetLastError() == ERROR_BROKEN_PIPE;
    }
    if (got == 0) {
      return true;
    }
    into = into.subspan(got);
  }
  return true;
}

// The directory part of `name`, with its trailing separator, or "" for the current directory.
// Both slashes separate, and "C:town" names town in drive C's current directory.
std::string directory_of(const std::string& name) {
  const std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string::npos) {
    return name.substr(0, separator + 1);
  }
  if (name.size() >= 2 && name[1] == ':') {
    return name.substr(0, 2);
  }
  return std::string();
}

// Empties an open file from its start.
bool truncate_open(HANDLE file) {
  LARGE_INTEGER start{};
  return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

}  // namespace

void prepare_process() {
  // Windows has no signal for a pipe without a reader or a file past a size limit: such a write
  // fails like any other. Ctrl+C that the parent disabled never reaches the handler.
  SetConsoleCtrlHandler(remove_temporary_on_interrupt, TRUE);
}

void write_console(ConsoleStream stream, std::string_view text) {
  const HANDLE handle =
      GetStdHandle(stream == ConsoleStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (!text.empty()) {
    DWORD written = 0;
    const auto wanted = static_cast<DWORD>(std::min(text.size(), most_per_call));
    if (!WriteFile(handle, text.data(), wanted, &written, nullptr) || written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

ReadResult read_file_start(const std::string& name, std::span<std::uint8_t> into) {
  // A directory cannot be opened this way at all.
  const ReadOnlyFile file(CreateFileA(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return {ReadStatus::cannot_open, {}};
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool has_identity = information_of(file.get(), information);
  if (has_identity && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {ReadStatus::cannot_open, {}};
  }
  if (!read_up_to(file.get(), into)) {
    return {ReadStatus::cannot_read, {}};
  }
  return {ReadStatus::read, has_identity ? identity_of(information) : FileIdentity{}};
}

void advise_huge_pages(void* /*block*/, std::size_t /*bytes*/) {
  // Large pages on Windows need a privilege that ordinary users lack; the picture is left to
  // the system's ordinary pages.
}

namespace {

// What opening a picture for writing gave.
struct Opening {
  CreateStatus status = CreateStatus::cannot_open;
  HANDLE handle = INVALID_HANDLE_VALUE;
  WriteMode mode = WriteMode::none;
};

// Keeps a file opened in place for writing. An existing file on a disk is emptied first,
// unless it already is empty.
Opening keep_in_place(HANDLE file, bool created) {
  if (created) {
    return {CreateStatus::created, file, WriteMode::created_in_place};
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    return {CreateStatus::created, file, WriteMode::other_in_place};
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || (size.QuadPart > 0 && !truncate_open(file))) {
    CloseHandle(file);
    return {};
  }
  return {CreateStatus::created, file, WriteMode::existing_in_place};
}

// Opens `name` itself for writing, with `disposition` (CREATE_NEW when the name was free,
// OPEN_ALWAYS otherwise). The name was compared with the map before; the open file is
// compared again, which no change of the name in between can get round.
Opening open_in_place(const std::string& name, const FileIdentity& map, DWORD disposition) {
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, share_all, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return {};
  }
  if (is_map_file(file, map)) {
    CloseHandle(file);
    return {CreateStatus::is_the_map};
  }
  return keep_in_place(file, disposition == CREATE_NEW);
}

// Creates the temporary file for the picture `name` in the same directory, and records it as
// the file that the interrupt handler removes. INVALID_HANDLE_VALUE when none can be made.
HANDLE open_temporary(const std::string& name, std::string& temporary_name) {
  // Hidden, and named after this process, so that no user file has the name and two runs
  // never share one; created exclusively all the same.
  const std::string prefix =
      directory_of(name) + ".zonepix-" + std::to_string(GetCurrentProcessId()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + std::to_string(attempt) + ".tmp";
    const TemporaryLocked locked;
    const HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, share_all, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      temporary_name = std::move(candidate);
      pending_temporary = temporary_name.c_str();
      return file;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      return INVALID_HANDLE_VALUE;
    }
  }
  return INVALID_HANDLE_VALUE;
}

// Which way to write the picture `name`, and the file opened for it.
Opening open_picture(const std::string& name, const FileIdentity& map,
                     std::string& temporary_name) {
  // Which file the name leads to is known before anything is opened for writing: a handle with
  // no access at all, through any link, shows it (a directory too, with backup semantics).
  const ReadOnlyFile probe(CreateFileA(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const bool missing =
      probe.get() == INVALID_HANDLE_VALUE &&
      (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
  if (missing) {
    const HANDLE temporary = open_temporary(name, temporary_name);
    if (temporary != INVALID_HANDLE_VALUE) {
      return {CreateStatus::created, temporary, WriteMode::replacing};
    }
    return open_in_place(name, map, CREATE_NEW);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool on_disk =
      probe.get() != INVALID_HANDLE_VALUE && information_of(probe.get(), information);
  if (on_disk && identity_of(information) == map) {
    return {CreateStatus::is_the_map};
  }
  if (on_disk && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  // A picture marked read-only stays as it is, whatever the directory allows.
  if (on_disk && (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return {};
  }
  // Renaming over the name would change what others rely on: a link would lose its target or
  // a second name its picture, and a device or pipe would become a file. The attributes of
  // the name itself, not of what it leads to, show a link.
  const DWORD own_attributes = GetFileAttributesA(name.c_str());
  const bool replaceable = on_disk && information.nNumberOfLinks == 1 &&
                           own_attributes != INVALID_FILE_ATTRIBUTES &&
                           (own_attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (!replaceable) {
    return open_in_place(name, map, OPEN_ALWAYS);
  }
  // Opened first, without emptying it, so that a picture the process may not write is refused
  // as it would be in place, and so that the file is at hand to write in place if no temporary
  // file can be made beside it.
  const HANDLE existing = CreateFileA(name.c_str(), GENERIC_WRITE, share_all, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing == INVALID_HANDLE_VALUE) {
    return {};
  }
  if (is_map_file(existing, map)) {
    CloseHandle(existing);
    return {CreateStatus::is_the_map};
  }
  const HANDLE temporary = open_temporary(name, temporary_name);
  if (temporary != INVALID_HANDLE_VALUE) {
    CloseHandle(existing);
    return {CreateStatus::created, temporary, WriteMode::replacing};
  }
  return keep_in_place(existing, false);
}

// Puts the closed temporary file under the picture's name. An existing picture is replaced by
// the system's own replacement, which gives the new file the old one's attributes and access
// rights, as the same picture; where there is none, or that fails, the file is renamed over
// the name.
bool put_in_place(const std::string& temporary_name, const std::string& name) {
  SetFileAttributesA(temporary_name.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (ReplaceFileA(name.c_str(), temporary_name.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                   nullptr, nullptr)) {
    return true;
  }
  return MoveFileExA(temporary_name.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace

OutputFile::~OutputFile() {
  abandon();
}

CreateStatus OutputFile::create(const std::string& name, const FileIdentity& map) {
  name_ = name;
  const Opening opening = open_picture(name_, map, temporary_name_);
  handle_ = as_integer(opening.handle);
  mode_ = opening.mode;
  return opening.status;
}

bool OutputFile::write(std::span<Piece> pieces) {
  const HANDLE file = as_handle(handle_);
  // Windows writes one buffer a call, so small pieces are gathered into one buffer first; a
  // piece at least as large as the buffer goes out where it lies.
  constexpr std::size_t gathered_size = std::size_t{1} << 18;
  std::vector<std::uint8_t> gathered;
  return write_all_pieces(pieces, [&](std::span<const Piece> left) -> std::ptrdiff_t {
    const std::uint8_t* data = left.front().data;
    std::size_t size = std::min(left.front().size, most_per_call);
    if (size < gathered_size && left.size() > 1) {
      gathered.clear();
      for (const Piece& piece : left) {
        const std::size_t room = gathered_size - gathered.size();
        gathered.insert(gathered.end(), piece.data, piece.data + std::min(piece.size, room));
        if (piece.size >= room) {
          break;
        }
      }
      data = gathered.data();
      size = gathered.size();
    }
    DWORD written = 0;
    if (!WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr)) {
      return -1;
    }
    return static_cast<std::ptrdiff_t>(written);
  });
}

bool OutputFile::finish() {
  if (mode_ == WriteMode::none) {
    return false;
  }
  // The close is checked too: a network share may report a failed write only there.
  const bool closed = CloseHandle(as_handle(handle_)) != 0;
  handle_ = as_integer(INVALID_HANDLE_VALUE);
  if (!closed) {
    abandon();
    return false;
  }
  if (mode_ == WriteMode::replacing) {
    const TemporaryLocked locked;
    const bool renamed = put_in_place(temporary_name_, name_);
    if (!renamed) {
      DeleteFileA(temporary_name_.c_str());
    }
    pending_temporary = nullptr;
    mode_ = WriteMode::none;
    return renamed;
  }
  mode_ = WriteMode::none;
  return true;
}

void OutputFile::abandon() {
  const HANDLE file = as_handle(handle_);
  const bool open = file != INVALID_HANDLE_VALUE;
  switch (mode_) {
    case WriteMode::none:
      return;
    case WriteMode::replacing: {
      const TemporaryLocked locked;
      if (open) {
        CloseHandle(file);
      }
      DeleteFileA(temporary_name_.c_str());
      pending_temporary = nullptr;
      break;
    }
    case WriteMode::created_in_place:
      if (open) {
        CloseHandle(file);
      }
      DeleteFileA(name_.c_str());
      break;
    case WriteMode::existing_in_place:
      // Left empty rather than torn: a picture cut short must not pass for a whole one.
      if (open) {
        truncate_open(file);
        CloseHandle(file);
      } else {
        const HANDLE reopened = CreateFileA(name_.c_str(), GENERIC_WRITE, share_all, nullptr,
                                            TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (reopened != INVALID_HANDLE_VALUE) {
          CloseHandle(reopened);
        }
      }
      break;
    case WriteMode::other_in_place:
      // A device or a pipe: nothing of ours to remove, and a link is never removed.
      if (open) {
        CloseHandle(file);
      }
      break;
  }
  handle_ = as_integer(INVALID_HANDLE_VALUE);
  mode_ = WriteMode::none;
}

}  // namespace zonepix::platform
