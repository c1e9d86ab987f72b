// The platform layer on Linux and macOS.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/platform.h"

namespace zonepix::platform {
namespace {

constexpr std::array<int, 3> interrupting_signals = {SIGINT, SIGTERM, SIGHUP};

// The temporary picture that an interrupting signal removes. It is set and cleared only while
// those signals are blocked, so the handler sees either a whole name or none.
const char* volatile pending_temporary = nullptr;

extern "C" void remove_temporary_and_end(int signal_number) {
  // Only async-signal-safe calls here.
  const char* name = pending_temporary;
  if (name != nullptr) {
    unlink(name);
  }
  // End as the signal would have ended the process: it is blocked while this handler runs, so
  // raising it again leaves it pending until the handler returns, and the default action then
  // ends the process with that signal.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

sigset_t interrupting_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : interrupting_signals) {
    sigaddset(&set, signal_number);
  }
  return set;
}

// Holds the interrupting signals back for as long as it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = interrupting_set();
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_{};
};

FileIdentity identity_of(const struct stat& file) {
  return {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)};
}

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

// The directory part of `name`, with its trailing '/', or "" for the current directory.
std::string directory_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// For the few calls whose failure leaves nothing more to do: the run's outcome is decided.
void ignore_failure(int /*result*/) {}

int as_descriptor(std::intptr_t handle) {
  return static_cast<int>(handle);
}

}  // namespace

void prepare_process() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  for (const int signal_number : interrupting_signals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    // One interrupting signal at a time: a second one waits until the first has ended the run.
    action.sa_mask = interrupting_set();
    sigaction(signal_number, &action, nullptr);
  }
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

ReadResult read_file_start(const std::string& name, std::span<std::uint8_t> into) {
  const ReadOnlyFile file(open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return {ReadStatus::cannot_open, {}};
  }
  // Opening a directory for reading succeeds here; a directory is no file to read.
  struct stat opened {};
  if (fstat(file.get(), &opened) != 0 || S_ISDIR(opened.st_mode)) {
    return {ReadStatus::cannot_open, {}};
  }
  if (!read_up_to(file.get(), into)) {
    return {ReadStatus::cannot_read, {}};
  }
  return {ReadStatus::read, identity_of(opened)};
}

void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  madvise(block, bytes, MADV_HUGEPAGE);
#endif
}

namespace {

// Puts the finished picture `temporary` under `name`, replacing what is there in one step.
// Where the system can, the two names are exchanged and the older picture, now under the
// temporary name, is then removed: every reader sees the same as after a rename over it, but
// on ext4 a rename over an existing file first makes the kernel start writing the new one out
// (100 ms and more for a full-detail picture), and a file whose writing has begun is slow to
// remove when the next picture replaces it.
bool put_in_place(const char* temporary, const char* name) {
#ifdef RENAME_EXCHANGE
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, name, RENAME_EXCHANGE) == 0) {
    unlink(temporary);
    return true;
  }
#endif
  return rename(temporary, name) == 0;
}

// What opening a picture for writing gave.
struct Opening {
  CreateStatus status = CreateStatus::cannot_open;
  int descriptor = -1;
  WriteMode mode = WriteMode::none;
};

// Keeps a file opened in place for writing. An existing regular file is emptied first, unless
// it already is empty: on some file systems truncating alone makes the close wait for the disk.
Opening keep_in_place(int descriptor, const struct stat& opened, bool created) {
  if (created) {
    return {CreateStatus::created, descriptor, WriteMode::created_in_place};
  }
  if (!S_ISREG(opened.st_mode)) {
    return {CreateStatus::created, descriptor, WriteMode::other_in_place};
  }
  if (opened.st_size > 0 && ftruncate(descriptor, 0) != 0) {
    close(descriptor);
    return {};
  }
  return {CreateStatus::created, descriptor, WriteMode::existing_in_place};
}

// Looks at a file just opened for writing, into `opened`. The name was compared with the map
// before it was opened; the open file is compared again, which no change of the name in
// between can get round. Anything but `created` means that the descriptor has been closed.
CreateStatus examine_opened(int descriptor, const FileIdentity& map, struct stat& opened) {
  CreateStatus status = CreateStatus::created;
  if (fstat(descriptor, &opened) != 0) {
    status = CreateStatus::cannot_open;
  } else if (identity_of(opened) == map) {
    status = CreateStatus::is_the_map;
  }
  if (status != CreateStatus::created) {
    close(descriptor);
  }
  return status;
}

// Opens `name` itself for writing, with `creation` (O_CREAT, and O_EXCL when the name was
// free).
Opening open_in_place(const std::string& name, const FileIdentity& map, int creation) {
  const int descriptor = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | creation, 0666);
  if (descriptor < 0) {
    return {};
  }
  struct stat opened {};
  const CreateStatus examined = examine_opened(descriptor, map, opened);
  if (examined != CreateStatus::created) {
    return {examined};
  }
  return keep_in_place(descriptor, opened, (creation & O_EXCL) != 0);
}

// Creates the temporary file for the picture `name` in the same directory, and records it as
// the file an interrupting signal removes. `replaced` is the picture it will replace, whose
// permission bits and group it takes, or null for a new picture. -1 when none can be made.
int open_temporary(const std::string& name, const struct stat* replaced,
                   std::string& temporary_name) {
  // Hidden, and named after this process, so that no user file has the name and two runs
  // never share one; created exclusively all the same.
  const std::string prefix = directory_of(name) + ".zonepix-" + std::to_string(getpid()) + "-";
  // Until it has the replaced picture's bits, the file is its owner's alone. A new picture
  // gets what any new file gets.
  const mode_t creation_mode = replaced != nullptr ? S_IRUSR | S_IWUSR : 0666;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + std::to_string(attempt) + ".tmp";
    int descriptor = -1;
    {
      const SignalsHeld held;
      descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                        creation_mode);
      if (descriptor >= 0) {
        temporary_name = std::move(candidate);
        pending_temporary = temporary_name.c_str();
      }
    }
    if (descriptor >= 0) {
      if (replaced != nullptr) {
        // The group first, since changing it may clear bits that the mode then sets. A group
        // the process may not give leaves the one the directory gave, as a new file has.
        ignore_failure(fchown(descriptor, static_cast<uid_t>(-1), replaced->st_gid));
        fchmod(descriptor, replaced->st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
      }
      return descriptor;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  return -1;
}

// Which way to write the picture `name`, and the file opened for it.
Opening open_picture(const std::string& name, const FileIdentity& map,
                     std::string& temporary_name) {
  // Which file the name leads to is known before anything is opened for writing: opening a
  // pipe that is the map for writing would wait for ever.
  struct stat named {};
  const bool exists = lstat(name.c_str(), &named) == 0;
  if (exists) {
    // A symbolic link is followed to what it leads to; any other name is that file itself.
    struct stat target = named;
    if ((!S_ISLNK(named.st_mode) || stat(name.c_str(), &target) == 0) &&
        identity_of(target) == map) {
      return {CreateStatus::is_the_map};
    }
  }
  if (!exists) {
    const int temporary = open_temporary(name, nullptr, temporary_name);
    if (temporary >= 0) {
      return {CreateStatus::created, temporary, WriteMode::replacing};
    }
    return open_in_place(name, map, O_CREAT | O_EXCL);
  }
  // Renaming over the name would change what others rely on: a link would lose its target or
  // a second name its picture, another user's file would become ours, and a pipe or device
  // would become a file.
  const bool replaceable =
      S_ISREG(named.st_mode) && named.st_nlink == 1 && named.st_uid == geteuid();
  if (!replaceable) {
    return open_in_place(name, map, O_CREAT);
  }
  // Opened first, without truncating, so that a picture the process may not write is refused
  // as it would be in place (write protection is the user's decision, whatever the directory
  // allows), and so that the file is at hand to write in place if no temporary file can be
  // made beside it.
  const int existing = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (existing < 0) {
    return {};
  }
  struct stat opened {};
  const CreateStatus examined = examine_opened(existing, map, opened);
  if (examined != CreateStatus::created) {
    return {examined};
  }
  const int temporary = open_temporary(name, &opened, temporary_name);
  if (temporary >= 0) {
    close(existing);
    return {CreateStatus::created, temporary, WriteMode::replacing};
  }
  return keep_in_place(existing, opened, false);
}

}  // namespace

OutputFile::~OutputFile() {
  abandon();
}

CreateStatus OutputFile::create(const std::string& name, const FileIdentity& map) {
  name_ = name;
  const Opening opening = open_picture(name_, map, temporary_name_);
  handle_ = opening.descriptor;
  mode_ = opening.mode;
  return opening.status;
}

bool OutputFile::write(std::span<Piece> pieces) {
  const int descriptor = as_descriptor(handle_);
  return write_all_pieces(pieces, [descriptor](std::span<const Piece> left) -> std::ptrdiff_t {
    constexpr std::size_t most_per_call = 1'024;  // IOV_MAX on Linux and macOS
    std::array<iovec, most_per_call> vectors;
    const std::size_t count = std::min(left.size(), most_per_call);
    for (std::size_t i = 0; i < count; ++i) {
      vectors[i] = {const_cast<std::uint8_t*>(left[i].data), left[i].size};
    }
    for (;;) {
      const ssize_t written = writev(descriptor, vectors.data(), static_cast<int>(count));
      if (written >= 0 || errno != EINTR) {
        return written;
      }
    }
  });
}

bool OutputFile::finish() {
  if (mode_ == WriteMode::none) {
    return false;
  }
  // The close is checked too: some file systems report a failed write only there.
  const bool closed = close(as_descriptor(handle_)) == 0;
  handle_ = -1;
  if (!closed) {
    abandon();
    return false;
  }
  if (mode_ == WriteMode::replacing) {
    const SignalsHeld held;
    const bool renamed = put_in_place(temporary_name_.c_str(), name_.c_str());
    if (!renamed) {
      unlink(temporary_name_.c_str());
    }
    pending_temporary = nullptr;
    mode_ = WriteMode::none;
    return renamed;
  }
  mode_ = WriteMode::none;
  return true;
}

void OutputFile::abandon() {
  const int descriptor = as_descriptor(handle_);
  switch (mode_) {
    case WriteMode::none:
      return;
    case WriteMode::replacing: {
      const SignalsHeld held;
      if (descriptor >= 0) {
        close(descriptor);
      }
      unlink(temporary_name_.c_str());
      pending_temporary = nullptr;
      break;
    }
    case WriteMode::created_in_place:
      if (descriptor >= 0) {
        close(descriptor);
      }
      unlink(name_.c_str());
      break;
    case WriteMode::existing_in_place:
      // Left empty rather than torn: a picture cut short must not pass for a whole one.
      if (descriptor >= 0) {
        ignore_failure(ftruncate(descriptor, 0));
        close(descriptor);
      } else {
        ignore_failure(truncate(name_.c_str(), 0));
      }
      break;
    case WriteMode::other_in_place:
      // A pipe or a device: nothing of ours to remove, and a link is never removed.
      if (descriptor >= 0) {
        close(descriptor);
      }
      break;
  }
  handle_ = -1;
  mode_ = WriteMode::none;
}

}  // namespace zonepix::platform
