// The process, the console and reading files on Linux and macOS.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/system.h"
#include "platform/save/interrupts.h"

namespace zonepix::platform {
namespace {

// Closes a descriptor when it goes out of scope. Closing a file that was only read cannot
// lose data, so the result is of no interest.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(int descriptor) : descriptor_(descriptor) {}
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (descriptor_ >= 0) {
      close(descriptor_);
    }
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Reads until `into` is full or the file ends. False on a read error.
bool read_up_to(int descriptor, std::span<std::uint8_t> into) {
  while (!into.empty()) {
    const ssize_t got = read(descriptor, into.data(), into.size());
    if (got == 0) {
      return true;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    into = into.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

void prepare_process() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  install_interrupt_handlers();
}

void write_console(ConsoleStream stream, std::string_view text) {
  const int descriptor = stream == ConsoleStream::output ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

ReadResult read_file_prefix(const std::string& name, std::span<std::uint8_t> into) {
  const ReadOnlyFile file(open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return {ReadStatus::cannot_open, {}, errno};
  }
  // Opening a directory for reading succeeds here; a directory is no file to read.
  struct stat opened {};
  if (fstat(file.get(), &opened) != 0) {
    return {ReadStatus::cannot_open, {}, errno};
  }
  if (S_ISDIR(opened.st_mode)) {
    return {ReadStatus::cannot_open, {}, EISDIR};
  }
  if (!read_up_to(file.get(), into)) {
    return {ReadStatus::cannot_read, {}, errno};
  }
  return {ReadStatus::read,
          {static_cast<std::uint64_t>(opened.st_dev), static_cast<std::uint64_t>(opened.st_ino)}};
}

}  // namespace zonepix::platform
