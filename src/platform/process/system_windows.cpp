// The process, the console and reading files on Windows, on the Win32 API alone. Names are the
// bytes that main's argv holds, in the system's code page, and go to the "A" functions
// unchanged. Every file and both console streams are read and written as raw bytes: nothing
// translates line ends.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/process/system.h"
#include "platform/save/interrupts.h"

namespace zonepix::platform {
namespace {

// Every sharing mode: on Linux nothing stops another program from reading, writing or
// renaming a file that this one has open.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

constexpr std::size_t most_per_call = std::numeric_limits<DWORD>::max() / 2 + 1;

// Closes a handle when it goes out of scope. Closing a file that was only read cannot lose
// data, so the result is of no interest.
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

}  // namespace

void prepare_process() {
  // Windows has no signal for a pipe without a reader or a file past a size limit: such a write
  // fails like any other.
  install_interrupt_handlers();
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

ReadResult read_file_prefix(const std::string& name, std::span<std::uint8_t> into) {
  // A directory cannot be opened this way at all.
  const ReadOnlyFile file(CreateFileA(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return {ReadStatus::cannot_open, {}, static_cast<int>(GetLastError())};
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool has_identity = GetFileType(file.get()) == FILE_TYPE_DISK &&
                            GetFileInformationByHandle(file.get(), &information);
  if (has_identity && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {ReadStatus::cannot_open, {}, ERROR_DIRECTORY};
  }
  if (!read_up_to(file.get(), into)) {
    return {ReadStatus::cannot_read, {}, static_cast<int>(GetLastError())};
  }
  if (!has_identity) {
    return {ReadStatus::read, {}};
  }
  return {ReadStatus::read,
          {information.dwVolumeSerialNumber,
           std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow}};
}

}  // namespace zonepix::platform
