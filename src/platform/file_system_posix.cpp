// The file operations of a save on Linux and macOS, and the signal handler that undoes an
// interrupted one. Each operation is one or two system calls; output_file.cpp decides.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/interrupts.h"

namespace zonepix::platform {
namespace {

// What the signal handler undoes. It is set only while the ending signals are blocked, so the
// handler sees a whole undo or none.
volatile sig_atomic_t undo_kind = static_cast<sig_atomic_t>(Undo::nothing);
volatile sig_atomic_t undo_descriptor = -1;
volatile sig_atomic_t undo_directory = AT_FDCWD;
const char* volatile undo_name = nullptr;

extern "C" void undo_and_end(int signal_number) {
  // Only async-signal-safe calls here.
  switch (static_cast<Undo>(undo_kind)) {
    case Undo::nothing:
      break;
    case Undo::remove_file:
      unlinkat(undo_directory, undo_name, 0);
      break;
    case Undo::empty_file:
      if (ftruncate(undo_descriptor, 0) != 0) {
        break;  // nothing more can be done: the process ends either way
      }
      break;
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

// Every signal whose default action ends the process and that a handler can catch. SIGPIPE and
// SIGXFSZ are not among them: the tool ignores them and sees a failed write instead.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number :
       {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGUSR1,
        SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS}) {
    sigaddset(&set, signal_number);
  }
#ifdef SIGSTKFLT
  sigaddset(&set, SIGSTKFLT);
#endif
#ifdef SIGPOLL
  sigaddset(&set, SIGPOLL);
#endif
#ifdef SIGPWR
  sigaddset(&set, SIGPWR);
#endif
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&set, signal_number);
  }
#endif
  return set;
}

Failure failure_of(int error) {
  switch (error) {
    case 0:
      return Failure::none;
    case EEXIST:
      return Failure::exists;
    case EACCES:
    case EPERM:
    case EROFS:
      return Failure::refused;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return Failure::no_space;
    default:
      return Failure::other;
  }
}

Failure result_of(int result) {
  return result == 0 ? Failure::none : failure_of(errno);
}

FileIdentity identity_of(const struct stat& file) {
  return {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)};
}

int as_descriptor(Handle handle) {
  return static_cast<int>(handle);
}

// What a replaced picture shows besides its bytes: its group, its permission bits (without
// the set-user-ID, set-group-ID and sticky bits, which a new file does not take over) and its
// extended attributes, which hold its access control list too.
struct Metadata {
  gid_t group = 0;
  mode_t mode = 0;
  std::vector<std::pair<std::string, std::vector<char>>> attributes;
};

#ifdef __linux__
// The names of the file's extended attributes, each ended by a zero byte.
bool attribute_names(int descriptor, std::vector<char>& names) {
  const ssize_t size = flistxattr(descriptor, nullptr, 0);
  if (size < 0) {
    // A file system without extended attributes: there are none to keep.
    names.clear();
    return errno == ENOTSUP;
  }
  names.resize(static_cast<std::size_t>(size));
  const ssize_t listed = flistxattr(descriptor, names.data(), names.size());
  if (listed < 0) {
    return false;
  }
  names.resize(static_cast<std::size_t>(listed));
  return true;
}

bool attribute_value(int descriptor, const char* name, std::vector<char>& value) {
  const ssize_t size = fgetxattr(descriptor, name, nullptr, 0);
  if (size < 0) {
    return false;
  }
  value.resize(static_cast<std::size_t>(size));
  const ssize_t got = fgetxattr(descriptor, name, value.data(), value.size());
  if (got < 0) {
    return false;
  }
  value.resize(static_cast<std::size_t>(got));
  return true;
}

bool keep_attributes(int descriptor, Metadata& kept) {
  std::vector<char> names;
  if (!attribute_names(descriptor, names)) {
    return false;
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    std::vector<char> value;
    if (!attribute_value(descriptor, name.c_str(), value)) {
      return false;
    }
    kept.attributes.emplace_back(name, std::move(value));
  }
  return true;
}

bool give_attributes(int descriptor, const Metadata& kept) {
  for (const auto& [name, value] : kept.attributes) {
    // One the new file already has as it is (a security label, say) is left alone.
    std::vector<char> present;
    if (attribute_value(descriptor, name.c_str(), present) && present == value) {
      continue;
    }
    if (fsetxattr(descriptor, name.c_str(), value.data(), value.size(), 0) != 0) {
      return false;
    }
  }
  return true;
}
#else
// Other systems' attributes are not carried over.
bool keep_attributes(int /*descriptor*/, Metadata& /*kept*/) {
  return true;
}
bool give_attributes(int /*descriptor*/, const Metadata& /*kept*/) {
  return true;
}
#endif

class PosixFileSystem final : public FileSystem {
 public:
  Failure open_directory(const std::string& name, std::string& leaf) override {
    const std::size_t slash = name.rfind('/');
    std::string directory = ".";
    leaf = name;
    if (slash != std::string::npos) {
      directory = slash == 0 ? std::string("/") : name.substr(0, slash);
      leaf = name.substr(slash + 1);
    }
#ifdef O_PATH
    constexpr int only_for_names = O_PATH;  // a directory the user may not list still serves
#else
    constexpr int only_for_names = O_RDONLY;
#endif
    directory_ = open(directory.c_str(), only_for_names | O_DIRECTORY | O_CLOEXEC);
    return directory_ >= 0 ? Failure::none : failure_of(errno);
  }

  void close_directory() override {
    if (directory_ >= 0) {
      ::close(directory_);
      directory_ = -1;
    }
  }

  Failure look(const std::string& name, NameLook& look) override {
    look = {};
    struct stat own {};
    if (fstatat(directory_, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? Failure::none : failure_of(errno);
    }
    look.kind = S_ISLNK(own.st_mode)   ? NameKind::link
                : S_ISREG(own.st_mode) ? NameKind::regular
                : S_ISDIR(own.st_mode) ? NameKind::directory
                                       : NameKind::other;
    struct stat file = own;
    if (look.kind == NameKind::link && fstatat(directory_, name.c_str(), &file, 0) != 0) {
      // A link that leads nowhere.
      return errno == ENOENT ? Failure::none : failure_of(errno);
    }
    look.leads_to_file = true;
    look.identity = identity_of(file);
    look.links = static_cast<std::uint64_t>(file.st_nlink);
    look.owned = file.st_uid == geteuid();
    look.read_only = (file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return Failure::none;
  }

  Failure open_existing(const std::string& name, bool create_target, OpenedFile& file) override {
    return opened(openat(directory_, name.c_str(),
                         O_WRONLY | O_CLOEXEC | O_NOCTTY | (create_target ? O_CREAT : 0), 0666),
                  file);
  }

  Failure create_new(const std::string& name, NewFile kind, OpenedFile& file) override {
    const mode_t mode = kind == NewFile::private_temporary ? S_IRUSR | S_IWUSR : 0666;
    // A temporary file may be filled through a mapping, which needs it open for reading too.
    const int access = kind == NewFile::picture ? O_WRONLY : O_RDWR;
    return opened(
        openat(directory_, name.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode),
        file);
  }

  Failure keep_metadata(Handle from) override {
    const int descriptor = as_descriptor(from);
    kept_ = {};
    struct stat file {};
    if (fstat(descriptor, &file) != 0) {
      return failure_of(errno);
    }
    kept_.group = file.st_gid;
    kept_.mode = file.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    return keep_attributes(descriptor, kept_) ? Failure::none : Failure::other;
  }

  Failure give_metadata(Handle to) override {
    const int descriptor = as_descriptor(to);
    struct stat file {};
    if (fstat(descriptor, &file) != 0) {
      return failure_of(errno);
    }
    // The group first, since changing it may clear bits that the mode then sets.
    if (file.st_gid != kept_.group &&
        fchown(descriptor, static_cast<uid_t>(-1), kept_.group) != 0) {
      return failure_of(errno);
    }
    if (fchmod(descriptor, kept_.mode) != 0) {
      return failure_of(errno);
    }
    return give_attributes(descriptor, kept_) ? Failure::none : Failure::other;
  }

  LockResult try_lock(Handle file) override {
    if (flock(as_descriptor(file), LOCK_EX | LOCK_NB) == 0) {
      return LockResult::locked;
    }
    return errno == EWOULDBLOCK || errno == EINTR ? LockResult::busy : LockResult::unsupported;
  }

  void wait_a_moment() override {
    const timespec moment{0, 10'000'000};
    nanosleep(&moment, nullptr);
  }

  Failure truncate(Handle file) override {
    return result_of(ftruncate(as_descriptor(file), 0));
  }

  Failure write(Handle file, std::span<ByteRange> ranges) override {
    const int descriptor = as_descriptor(file);
    const bool written =
        write_all(ranges, [descriptor](std::span<const ByteRange> left) -> std::ptrdiff_t {
          constexpr std::size_t most_per_call = 1'024;  // IOV_MAX on Linux and macOS
          std::array<iovec, most_per_call> vectors;
          const std::size_t count = std::min(left.size(), most_per_call);
          for (std::size_t i = 0; i < count; ++i) {
            vectors[i] = {const_cast<std::uint8_t*>(left[i].data), left[i].size};
          }
          for (;;) {
            const ssize_t done = writev(descriptor, vectors.data(), static_cast<int>(count));
            if (done >= 0 || errno != EINTR) {
              return done;
            }
          }
        });
    return written ? Failure::none : Failure::other;
  }

  Failure close(Handle file) override {
    return result_of(::close(as_descriptor(file)));
  }

  Failure rename_new(const std::string& from, const std::string& to) override {
#ifdef RENAME_NOREPLACE
    if (renameat2(directory_, from.c_str(), directory_, to.c_str(), RENAME_NOREPLACE) == 0) {
      return Failure::none;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return failure_of(errno);
    }
#endif
    // Where the file system cannot refuse a taken name in the rename itself, it is looked at
    // just before.
    struct stat taken {};
    if (fstatat(directory_, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
      return Failure::exists;
    }
    return result_of(renameat(directory_, from.c_str(), directory_, to.c_str()));
  }

  Failure exchange(const std::string& from, const std::string& to, bool& replaced) override {
    replaced = false;
#ifdef RENAME_EXCHANGE
    if (renameat2(directory_, from.c_str(), directory_, to.c_str(), RENAME_EXCHANGE) == 0) {
      return Failure::none;
    }
    return errno == EINVAL || errno == ENOSYS ? Failure::unsupported : failure_of(errno);
#else
    return Failure::unsupported;
#endif
  }

  Failure rename_over(const std::string& from, const std::string& to) override {
    return result_of(renameat(directory_, from.c_str(), directory_, to.c_str()));
  }

  Failure remove(const std::string& name) override {
    return result_of(unlinkat(directory_, name.c_str(), 0));
  }

  std::uint64_t process_number() override {
    return static_cast<std::uint64_t>(getpid());
  }

  std::uint64_t random_number() override {
    std::uint64_t number = 0;
#ifdef __linux__
    if (getrandom(&number, sizeof number, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof number)) {
      return number;
    }
#endif
    // The clock's nanoseconds, mixed, where the system gives no random bytes.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    number = static_cast<std::uint64_t>(now.tv_nsec) ^
             (static_cast<std::uint64_t>(now.tv_sec) << 30) ^ (++counter_ << 52);
    number ^= number >> 33;
    number *= 0xff51afd7ed558ccdULL;
    return number ^ (number >> 33);
  }

  void hold_interrupts() override {
    if (held_++ == 0) {
      const sigset_t set = ending_signals();
      sigprocmask(SIG_BLOCK, &set, &previous_);
    }
  }

  void release_interrupts() override {
    if (--held_ == 0) {
      sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
  }

  void set_undo(Undo undo, Handle file, const std::string& name) override {
    undo_kind = static_cast<sig_atomic_t>(undo);
    undo_descriptor = as_descriptor(file);
    undo_directory = directory_;
    undo_name = undo == Undo::remove_file ? name.c_str() : nullptr;
  }

 private:
  // The descriptor of an opened file, with what the decisions need to know of it.
  static Failure opened(int descriptor, OpenedFile& file) {
    file = {};
    if (descriptor < 0) {
      return failure_of(errno);
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
      const int error = errno;
      ::close(descriptor);
      return failure_of(error);
    }
    file.handle = descriptor;
    file.identity = identity_of(status);
    file.regular = S_ISREG(status.st_mode);
    file.size = static_cast<std::uint64_t>(status.st_size);
    return Failure::none;
  }

  int directory_ = -1;
  Metadata kept_;
  int held_ = 0;
  sigset_t previous_{};
  std::uint64_t counter_ = 0;
};

}  // namespace

void install_interrupt_handlers() {
  const sigset_t set = ending_signals();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&set, signal_number) != 1) {
      continue;
    }
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = undo_and_end;
    // One ending signal at a time: a second one waits until the first has ended the run.
    action.sa_mask = set;
    sigaction(signal_number, &action, nullptr);
  }
}

FileSystem& system_file_system() {
  static PosixFileSystem files;
  return files;
}

}  // namespace zonepix::platform
