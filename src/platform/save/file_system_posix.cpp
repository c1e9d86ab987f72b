// The file operations of a save on Linux and macOS, and the signal handler that undoes an
// interrupted one. Each operation is one or two system calls; output_file.cpp decides.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#endif
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/save/file_system.h"
#include "platform/save/interrupts.h"
#include "platform/save/picture_path.h"
#include "platform/save/undo_records.h"

namespace zonepix::platform {
namespace {

// Each save's record of what the signal handler undoes (see undo_records.h): the name to
// remove is a name of the save's directory, or the path from it where a link led.
constexpr std::size_t undo_name_size = PATH_MAX + 1;
using PosixUndoRecord = UndoRecord<char, undo_name_size>;
UndoRecords<char, undo_name_size> undo_records;

// Whether the process set up as the tool wants the handlers (a library leaves the program's
// signals alone), and whether they are in place yet.
std::atomic<bool> handlers_wanted = false;
std::once_flag handlers_installed;

// Sets the handlers, once.
void install_handlers_now();

// C linkage, as the system calls it, and internal linkage from this first declaration on:
// the name stays out of the library's global names.
extern "C" {
static void undo_and_end(int signal_number);
}
extern "C" void undo_and_end(int signal_number) {
  // Only async-signal-safe calls here.
  UndoSnapshot<char, undo_name_size> undo;
  for (const PosixUndoRecord& record : undo_records) {
    if (!read_undo_record(record, undo)) {
      continue;
    }
    switch (undo.undo) {
      case Undo::nothing:
        break;
      case Undo::remove_file:
        if (undo.name[0] != '\0') {
          unlinkat(static_cast<int>(undo.directory), undo.name.data(), 0);
        }
        break;
      case Undo::empty_file:
        if (ftruncate(static_cast<int>(undo.file), 0) != 0) {
          break;  // nothing more can be done: the process ends either way
        }
        break;
    }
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

// Holds this thread's ending signals back, and gives the mask they had before.
sigset_t hold_ending_signals() {
  const sigset_t set = ending_signals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &set, &before);
  return before;
}

void restore_signals(const sigset_t& before) {
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

static_assert(sizeof(sigset_t) <= sizeof(InterruptState::bytes), "a signal mask fits a hold");

Failure::Kind kind_of(int error) {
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
    case ENOMEM:
      return Failure::no_room;
    case ENOTSUP:
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOSYS:
      return Failure::unsupported;
    case EBUSY:
      return Failure::busy;
    default:
      return Failure::other;
  }
}

Failure failure_of(int error) {
  return {kind_of(error), error};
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

#ifdef __linux__
// The name under /proc that leads to an open descriptor of this process.
std::string descriptor_path(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}
#endif

#ifdef __linux__
// The attribute that holds a file's access control list.
constexpr const char* access_list_attribute = "system.posix_acl_access";

// The names of the file's extended attributes, each ended by a zero byte.
Failure attribute_names(int descriptor, std::vector<char>& names) {
  names.clear();
  for (;;) {
    const ssize_t size = flistxattr(descriptor, nullptr, 0);
    if (size < 0) {
      // A file system without extended attributes: there are none.
      return errno == ENOTSUP ? Failure::none : failure_of(errno);
    }
    if (size == 0) {
      return Failure::none;
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t listed = flistxattr(descriptor, names.data(), names.size());
    if (listed >= 0) {
      names.resize(static_cast<std::size_t>(listed));
      return Failure::none;
    }
    if (errno != ERANGE) {  // ERANGE: the list grew in between
      return failure_of(errno);
    }
  }
}

Failure attribute_value(int descriptor, const char* name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = fgetxattr(descriptor, name, nullptr, 0);
    if (size < 0) {
      return failure_of(errno);
    }
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(descriptor, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return Failure::none;
    }
    if (errno != ERANGE) {
      return failure_of(errno);
    }
  }
}

Failure read_attributes(int descriptor, FileMetadata& metadata) {
  std::vector<char> names;
  if (const Failure listed = attribute_names(descriptor, names); listed != Failure::none) {
    return listed;
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    std::vector<char> value;
    if (const Failure got = attribute_value(descriptor, name.c_str(), value);
        got != Failure::none) {
      if (errno == ENODATA) {
        continue;  // removed since it was listed
      }
      return got;
    }
    if (name == access_list_attribute) {
      metadata.has_access_list = true;
      metadata.access_list = std::move(value);
    } else {
      metadata.attributes.push_back({name, std::move(value)});
    }
  }
  return Failure::none;
}
#endif

// What the save needs to know of a name or a directory, from one call.
struct Status {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  bool mount_root = false;   // a file system is mounted there
  bool append_only = false;  // its inode flags keep every byte, or every name, it has
  // Whether the call could say the two above; where not, they are false and must be found
  // another way.
  bool knows_mount_root = false;
  bool knows_append_only = false;
};

// The status of `name` in `directory` (of `directory` itself for an empty name), as fstatat.
int status_of(int directory, const char* name, int flags, Status& status) {
  status = {};
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
  struct statx seen {};
  if (statx(directory, name, flags | (name[0] == '\0' ? AT_EMPTY_PATH : 0),
            STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE,
            &seen) == 0) {
    status.device = makedev(seen.stx_dev_major, seen.stx_dev_minor);
    status.inode = seen.stx_ino;
    status.links = seen.stx_nlink;
    status.size = seen.stx_size;
    status.mode = seen.stx_mode;
    status.owner = seen.stx_uid;
    const auto has = [&seen](std::uint64_t attribute) {
      return (seen.stx_attributes_mask & attribute) != 0 && (seen.stx_attributes & attribute) != 0;
    };
    status.mount_root = has(STATX_ATTR_MOUNT_ROOT);
    status.append_only = has(STATX_ATTR_APPEND);
    // Kernels before 5.8 have statx without the mount-root attribute.
    status.knows_mount_root = (seen.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    status.knows_append_only = (seen.stx_attributes_mask & STATX_ATTR_APPEND) != 0;
    return 0;
  }
  // A kernel before 4.11 has no statx, and a container's filter may refuse it: fstatat gives
  // the rest.
  if (errno != ENOSYS && errno != EPERM) {
    return -1;
  }
#endif
  struct stat got {};
  if ((name[0] == '\0' ? fstat(directory, &got) : fstatat(directory, name, &got, flags)) != 0) {
    return -1;
  }
  status.device = static_cast<std::uint64_t>(got.st_dev);
  status.inode = static_cast<std::uint64_t>(got.st_ino);
  status.links = static_cast<std::uint64_t>(got.st_nlink);
  status.size = static_cast<std::uint64_t>(got.st_size);
  status.mode = static_cast<std::uint32_t>(got.st_mode);
  status.owner = static_cast<std::uint32_t>(got.st_uid);
#if defined(UF_APPEND) && defined(SF_APPEND)
  status.append_only = (got.st_flags & (UF_APPEND | SF_APPEND)) != 0;
  status.knows_append_only = true;
#endif
  return 0;
}

#ifdef __linux__
// Whether the directory's inode flags make it append-only, where its status could not say.
bool has_append_flag(int directory) {
  const int readable = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (readable < 0) {
    return false;  // not known: it is taken as an ordinary directory
  }
  int flags = 0;
  const bool append_only =
      ioctl(readable, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
  ::close(readable);
  return append_only;
}

// A mount-table entry's mount point as text: the table writes a blank, tab, newline and
// backslash as three octal digits after a backslash.
std::string unescaped(const std::string& field) {
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] == '\\' && at + 3 < field.size()) {
      const std::string digits = field.substr(at + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        text += static_cast<char>(std::stoi(digits, nullptr, 8));
        at += 3;
        continue;
      }
    }
    text += field[at];
  }
  return text;
}

// Whether a file system is mounted at `name` of `directory`, where its status could not say:
// a mount of another file system shows another device; a bind mount of the same one only in
// the mount table, which lists the mount point by its path.
bool is_mount_point(int directory, const std::string& name, const Status& file) {
  Status holder;
  if (status_of(directory, "", AT_EMPTY_PATH, holder) == 0 && holder.device != file.device) {
    return true;
  }
  std::array<char, PATH_MAX + 1> text{};
  const std::string link = descriptor_path(directory);
  const ssize_t length = readlink(link.c_str(), text.data(), text.size() - 1);
  if (length <= 0) {
    return false;
  }
  std::string path(text.data(), static_cast<std::size_t>(length));
  path += (path == "/" ? "" : "/") + name;
  std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) {
    return false;
  }
  bool mounted = false;
  std::array<char, 4 * PATH_MAX> line{};
  while (!mounted && std::fgets(line.data(), static_cast<int>(line.size()), table) != nullptr) {
    // The fifth field of each line is the mount point.
    const std::string entry(line.data());
    std::size_t from = 0;
    for (int field = 0; field < 4 && from != std::string::npos; ++field) {
      from = entry.find(' ', from);
      from = from == std::string::npos ? from : from + 1;
    }
    if (from != std::string::npos) {
      mounted = unescaped(entry.substr(from, entry.find(' ', from) - from)) == path;
    }
  }
  std::fclose(table);
  return mounted;
}
#endif

// The descriptor of an opened file, with what the decisions need to know of it.
Failure opened(int descriptor, OpenedFile& file) {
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

// A directory held open by its descriptor, every name in it found from that descriptor.
class PosixDirectory final : public Directory {
 public:
  // Takes over `descriptor`, an open directory.
  explicit PosixDirectory(int descriptor)
      : descriptor_(descriptor), user_(geteuid()), undo_(claim_undo_record(undo_records)) {}
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;
  ~PosixDirectory() override {
    if (undo_ != nullptr) {
      // With this thread's ending signals held, as every change of the record is made: a
      // handler that interrupted the change on this thread would wait for it for ever.
      const sigset_t before = hold_ending_signals();
      give_back_undo_record(*undo_);
      restore_signals(before);
    }
    ::close(descriptor_);
  }

  // What the directory is, from its own descriptor.
  DirectoryLook look_at_itself() {
    DirectoryLook look;
    Status status;
    if (status_of(descriptor_, "", AT_EMPTY_PATH, status) != 0) {
      return look;  // nothing more is known of it; it serves all the same
    }
    owner_ = status.owner;
    look.append_only = status.append_only;
#ifdef __linux__
    if (!status.knows_append_only) {
      look.append_only = has_append_flag(descriptor_);
    }
#endif
    look.shared_sticky = (status.mode & S_ISVTX) != 0 && (status.mode & S_IWOTH) != 0;
    return look;
  }

  std::uint64_t file_system_kind() override {
#ifdef __linux__
    struct statfs system {};
    if (fstatfs(descriptor_, &system) == 0) {
      // Magic numbers are 32 bits; a 32-bit system's signed f_type holds btrfs's below 0,
      // which widened as it is would name no file system.
      return static_cast<std::uint32_t>(system.f_type);
    }
#endif
    return 0;
  }

  Failure look(const std::string& name, NameLook& look) override {
    look = {};
    Status own;
    if (status_of(descriptor_, name.c_str(), AT_SYMLINK_NOFOLLOW, own) != 0) {
      return errno == ENOENT ? Failure::none : failure_of(errno);
    }
    look.kind = S_ISLNK(own.mode)   ? NameKind::link
                : S_ISREG(own.mode) ? NameKind::regular
                : S_ISDIR(own.mode) ? NameKind::directory
                                    : NameKind::other;
    look.name_trusted = own.owner == user_ || own.owner == owner_;
    Status file = own;
    if (look.kind == NameKind::link) {
      if (status_of(descriptor_, name.c_str(), 0, file) != 0) {
        // A link that leads nowhere.
        return errno == ENOENT ? Failure::none : failure_of(errno);
      }
    } else {
      look.mount_point = own.mount_root;
#ifdef __linux__
      if (!own.knows_mount_root && look.kind == NameKind::regular) {
        look.mount_point = is_mount_point(descriptor_, name, own);
      }
#endif
    }
    look.leads_to_file = true;
    look.identity = {file.device, file.inode};
    look.links = file.links;
    look.size = file.size;
    look.owned = file.owner == user_;
    look.read_only = (file.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return Failure::none;
  }

  Failure link_target(const std::string& name, std::string& target) override {
    std::array<char, PATH_MAX + 1> text{};
    const ssize_t length = readlinkat(descriptor_, name.c_str(), text.data(), text.size());
    if (length < 0) {
      return failure_of(errno);
    }
    if (static_cast<std::size_t>(length) >= text.size()) {
      return Failure::other;
    }
    target.assign(text.data(), static_cast<std::size_t>(length));
    return Failure::none;
  }

  Failure open_existing(const std::string& name, Opening opening, OpenedFile& file) override {
    // Opened without waiting: a pipe swapped in at the name since the look must not hold the
    // run. Only a pipe that the look saw there (through its link too) is waited for.
    // Followed or not, the opened file is compared with the one looked at.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int descriptor = openat(descriptor_, name.c_str(),
                            opening == Opening::file_itself ? flags | O_NOFOLLOW : flags);
    if (descriptor < 0 && errno == ENXIO && opening == Opening::as_named) {
      descriptor = openat(descriptor_, name.c_str(), flags & ~O_NONBLOCK);
    }
    const Failure failure = opened(descriptor, file);
    // Writes to a pipe or device wait for room as they would have.
    if (failure == Failure::none && !file.regular) {
      const int status = fcntl(descriptor, F_GETFL);
      if (status == -1 || fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) == -1) {
        const int error = errno;
        ::close(descriptor);
        file = {};
        return failure_of(error);
      }
    }
    return failure;
  }

  Failure create_new(const std::string& name, NewFile kind, OpenedFile& file) override {
    const mode_t mode = kind == NewFile::private_temporary ? S_IRUSR | S_IWUSR : 0666;
    // A temporary file may be filled through a mapping, which needs it open for reading too.
    const int access = kind == NewFile::picture ? O_WRONLY : O_RDWR;
    return opened(
        openat(descriptor_, name.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode),
        file);
  }

  Failure create_unnamed(NewFile kind, OpenedFile& file) override {
    file = {};
#if defined(__linux__) && defined(O_TMPFILE)
    const mode_t mode = kind == NewFile::private_temporary ? S_IRUSR | S_IWUSR : 0666;
    const int descriptor = openat(descriptor_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (descriptor < 0) {
      // A file system without such files (FAT, FUSE, a network's) or a kernel before 3.11
      // refuses them in one of several ways.
      const int error = errno;
      return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT ||
                     error == ENOSYS
                 ? Failure::unsupported
                 : failure_of(error);
    }
    const Failure made = opened(descriptor, file);
    if (made != Failure::none) {
      return made;
    }
    // It can be linked later only through its entry in /proc (linking it by its descriptor
    // alone takes a privilege): without /proc, no file without a name is made.
    struct stat through_proc {};
    if (stat(descriptor_path(descriptor).c_str(), &through_proc) != 0 ||
        identity_of(through_proc) != file.identity) {
      ::close(descriptor);
      file = {};
      return Failure::unsupported;
    }
    return Failure::none;
#else
    static_cast<void>(kind);
    return Failure::unsupported;
#endif
  }

  Failure link_unnamed(Handle file, const std::string& name) override {
#ifdef __linux__
    const int descriptor = as_descriptor(file);
    if (linkat(AT_FDCWD, descriptor_path(descriptor).c_str(), descriptor_, name.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      return Failure::none;
    }
    const int error = errno;
    // /proc gone since the file was made: a process with the privilege links it by its
    // descriptor.
    if (error == ENOENT && linkat(descriptor, "", descriptor_, name.c_str(), AT_EMPTY_PATH) == 0) {
      return Failure::none;
    }
    return failure_of(error);
#else
    static_cast<void>(file);
    static_cast<void>(name);
    return Failure::unsupported;
#endif
  }

  Failure rename_new(const std::string& from, const std::string& to) override {
#ifdef RENAME_NOREPLACE
    if (renameat2(descriptor_, from.c_str(), descriptor_, to.c_str(), RENAME_NOREPLACE) == 0) {
      return Failure::none;
    }
    return errno == EINVAL || errno == ENOSYS ? Failure::unsupported : failure_of(errno);
#else
    static_cast<void>(from);
    static_cast<void>(to);
    return Failure::unsupported;
#endif
  }

  Failure exchange(const std::string& from, const std::string& to) override {
#ifdef RENAME_EXCHANGE
    if (renameat2(descriptor_, from.c_str(), descriptor_, to.c_str(), RENAME_EXCHANGE) == 0) {
      return Failure::none;
    }
    return errno == EINVAL || errno == ENOSYS ? Failure::unsupported : failure_of(errno);
#else
    return Failure::unsupported;
#endif
  }

  Failure replace_keeping_rights(const std::string& /*from*/, const std::string& /*to*/) override {
    return Failure::unsupported;
  }

  Failure rename_over(const std::string& from, const std::string& to) override {
    return result_of(renameat(descriptor_, from.c_str(), descriptor_, to.c_str()));
  }

  Failure remove(const std::string& name) override {
    return result_of(unlinkat(descriptor_, name.c_str(), 0));
  }

  void set_undo(const HeldInterrupts& /*held*/, Undo undo, Handle file,
                const std::string& name) override {
    if (undo != Undo::nothing && handlers_wanted) {
      std::call_once(handlers_installed, install_handlers_now);
    }
    if (undo_ != nullptr) {
      set_undo_record<char, undo_name_size>(*undo_, undo, file, descriptor_, name);
    }
  }

 private:
  int descriptor_;
  std::uint32_t user_;
  std::uint32_t owner_ = 0;
  // This directory's own record of what an interruption undoes; null where every one is taken.
  PosixUndoRecord* undo_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Failure open_directory(const std::string& name, OpenedDirectory& opened) override {
    opened = {};
    PicturePath path = split_picture_path(name, PathStyle::posix);
#ifdef O_PATH
    constexpr int only_for_names = O_PATH;  // a directory the user may not list still serves
#else
    constexpr int only_for_names = O_RDONLY;
#endif
    const int descriptor = open(path.directory.c_str(), only_for_names | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
      return failure_of(errno);
    }
    std::unique_ptr<PosixDirectory> directory;
    try {
      directory = std::make_unique<PosixDirectory>(descriptor);
    } catch (const std::bad_alloc&) {
      ::close(descriptor);
      throw;
    }
    opened.look = directory->look_at_itself();
    opened.leaf = std::move(path.leaf);
    opened.directory = std::move(directory);
    return Failure::none;
  }

  Failure read_metadata(Handle from, FileMetadata& metadata) override {
    const int descriptor = as_descriptor(from);
    metadata = {};
    struct stat file {};
    if (fstat(descriptor, &file) != 0) {
      return failure_of(errno);
    }
    metadata.has_group_and_mode = true;
    metadata.group = static_cast<std::uint32_t>(file.st_gid);
    metadata.mode = static_cast<std::uint32_t>(file.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
#ifdef __linux__
    // Attributes may be large and many: memory that runs out is a failure like any other.
    try {
      return read_attributes(descriptor, metadata);
    } catch (const std::bad_alloc&) {
      metadata = {};
      return Failure::no_room;
    }
#else
    // Other systems' attributes are not carried over.
    return Failure::none;
#endif
  }

  Failure set_access_list(Handle file, const std::vector<char>* list) override {
#ifdef __linux__
    const int descriptor = as_descriptor(file);
    if (list == nullptr) {
      return fremovexattr(descriptor, access_list_attribute) == 0 || errno == ENODATA
                 ? Failure::none
                 : failure_of(errno);
    }
    return result_of(fsetxattr(descriptor, access_list_attribute, list->data(), list->size(), 0));
#else
    static_cast<void>(file);
    static_cast<void>(list);
    return Failure::unsupported;
#endif
  }

  Failure set_group(Handle file, std::uint32_t group) override {
    return result_of(fchown(as_descriptor(file), static_cast<uid_t>(-1), group));
  }

  Failure set_mode(Handle file, std::uint32_t mode) override {
    return result_of(fchmod(as_descriptor(file), static_cast<mode_t>(mode)));
  }

  Failure set_attribute(Handle file, const ExtendedAttribute& attribute) override {
#ifdef __linux__
    return result_of(fsetxattr(as_descriptor(file), attribute.name.c_str(), attribute.value.data(),
                               attribute.value.size(), 0));
#else
    static_cast<void>(file);
    static_cast<void>(attribute);
    return Failure::unsupported;
#endif
  }

  Failure lock(Handle file, int milliseconds) override {
    const int descriptor = as_descriptor(file);
    timespec deadline{};
    bool waiting = false;
    for (;;) {
      if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        return Failure::none;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        // A file system without locks, or a file that takes none.
        return {Failure::unsupported, errno};
      }
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (!waiting) {
        waiting = true;
        deadline = now;
        deadline.tv_sec += milliseconds / 1'000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1'000) * 1'000'000;
        if (deadline.tv_nsec >= 1'000'000'000) {
          deadline.tv_sec += 1;
          deadline.tv_nsec -= 1'000'000'000;
        }
      } else if (now.tv_sec > deadline.tv_sec ||
                 (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
        return Failure::busy;
      }
      // A moment's sleep between tries, so that the run holding the lock gets the processor.
      const timespec moment{0, 10'000'000};
      nanosleep(&moment, nullptr);
    }
  }

  Failure truncate(Handle file) override {
    return result_of(ftruncate(as_descriptor(file), 0));
  }

  Failure write(Handle file, std::span<ByteRange> ranges) override {
    const int descriptor = as_descriptor(file);
    int error = 0;  // a write that takes nothing without an error leaves none
    const bool written =
        write_all(ranges, [descriptor, &error](std::span<const ByteRange> left) -> std::ptrdiff_t {
          constexpr std::size_t most_per_call = 1'024;  // IOV_MAX on Linux and macOS
          std::array<iovec, most_per_call> vectors;
          const std::size_t count = std::min(left.size(), most_per_call);
          for (std::size_t i = 0; i < count; ++i) {
            vectors[i] = {const_cast<std::uint8_t*>(left[i].data), left[i].size};
          }
          for (;;) {
            const ssize_t done = writev(descriptor, vectors.data(), static_cast<int>(count));
            if (done >= 0 || errno != EINTR) {
              error = done < 0 ? errno : 0;
              return done;
            }
          }
        });
    return written ? Failure::none : Failure(Failure::other, error);
  }

  Failure close(Handle file) override {
    return result_of(::close(as_descriptor(file)));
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
    // The clock's nanoseconds and the thread, mixed, where the system gives no random bytes:
    // two threads that ask at once get two numbers, and one thread asks again only after a
    // call of the system's.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    number = static_cast<std::uint64_t>(now.tv_nsec) ^
             (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
             (static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()))
              << 20);
    number ^= number >> 33;
    number *= 0xff51afd7ed558ccdULL;
    return number ^ (number >> 33);
  }

  // The signals are held in the saving thread only: a save on another thread goes on. The
  // mask they had before goes with the hold, which puts it back at its end.
  HeldInterrupts hold_interrupts() override {
    const sigset_t before = hold_ending_signals();
    InterruptState state;
    std::memcpy(state.bytes.data(), &before, sizeof before);
    return hold_made(state);
  }

 private:
  void end_hold(const InterruptState& state) noexcept override {
    sigset_t before;
    std::memcpy(&before, state.bytes.data(), sizeof before);
    restore_signals(before);
  }
};

void install_handlers_now() {
  // Each handler is set in one call that also gives the disposition it replaced; one the parent
  // set to be ignored is put back. The signals wait meanwhile, so an ignored one that comes
  // in between is dropped as it would have been, and nothing else reaches a handler early.
  const sigset_t set = ending_signals();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &set, &previous);
  struct sigaction action {};
  action.sa_handler = undo_and_end;
  // One ending signal at a time: a second one waits until the first has ended the run.
  action.sa_mask = set;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&set, signal_number) != 1) {
      continue;
    }
    struct sigaction replaced {};
    if (sigaction(signal_number, &action, &replaced) == 0 && replaced.sa_handler == SIG_IGN) {
      sigaction(signal_number, &replaced, nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void install_interrupt_handlers() {
  // Installed when a save first has something to undo, with the signals held: until then a
  // signal's own default action ends the run just as the handler would, and a run that never
  // has anything to undo (a picture without a name until it is whole) spares the calls.
  handlers_wanted = true;
}

std::unique_ptr<FileSystem> system_file_system() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace zonepix::platform
