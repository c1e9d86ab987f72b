// The single operations on files that saving a picture is made of. Each system carries them
// out in a thin file of its own (file_system_posix.cpp, file_system_windows.cpp), and the tests
// have a fake of them (fake_file_system.h). They take no decision: output_file.cpp alone decides
// which to call, in which order, and what a failure or an interruption must undo.
//
// Every name given to these operations is a name in the picture's directory, which
// open_directory opened once: a directory renamed or replaced during the save changes nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/byte_range.h"
#include "platform/file_identity.h"

namespace zonepix::platform {

// An open file: a descriptor on POSIX systems, a handle on Windows.
using Handle = std::intptr_t;
inline constexpr Handle no_handle = -1;

// What a failed operation met, as far as the decisions need to know.
enum class Failure {
  none,         // it succeeded
  exists,       // an exclusive creation or a rename found the name taken
  refused,      // permission denied, or a read-only directory or file system
  no_space,     // no space, no free inode, or a quota reached
  unsupported,  // the system or the file system does not do this (an exchange, a lock)
  other,        // anything else: an I/O error, no descriptor left, a missing name, ...
};

// What a name in the directory is.
enum class NameKind { missing, regular, link, directory, other };

// What looking at a name showed. For a symbolic link, everything but `kind` describes the file
// the link leads to, if there is one.
struct NameLook {
  NameKind kind = NameKind::missing;
  bool leads_to_file = false;  // the name, or the link's target, exists
  FileIdentity identity;       // of that file
  std::uint64_t links = 0;     // how many names that file has
  bool owned = false;          // it belongs to the process's user
  bool read_only = false;      // it is marked so that nobody may write it
};

// A file just opened or created for writing.
struct OpenedFile {
  Handle handle = no_handle;
  FileIdentity identity;
  bool regular = false;    // a regular file on a disk, not a pipe, console or device
  std::uint64_t size = 0;  // its size when opened
};

// What a new file is for.
enum class NewFile {
  picture,            // the picture itself, with what every new file gets
  temporary,          // a hidden file that becomes a new picture, with what every new file gets
  private_temporary,  // a hidden file that only its owner may read or write until give_metadata
};

// What an interrupting signal (or on Windows, a console event) does before the process ends.
enum class Undo {
  nothing,
  remove_file,  // removes the file `name` of the directory
  empty_file,   // empties the open file `handle`
};

// How trying to lock a file went.
enum class LockResult { locked, busy, unsupported };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens the directory that holds `name` for every later call, and gives the last part of
  // `name`, which the later calls use.
  virtual Failure open_directory(const std::string& name, std::string& leaf) = 0;
  virtual void close_directory() = 0;

  virtual Failure look(const std::string& name, NameLook& look) = 0;

  // Opens an existing file for writing, through a link, without emptying it. With
  // `create_target`, a link that leads nowhere has its target created.
  virtual Failure open_existing(const std::string& name, bool create_target, OpenedFile& file) = 0;
  // Creates `name`, which must not exist.
  virtual Failure create_new(const std::string& name, NewFile kind, OpenedFile& file) = 0;

  // Remembers what the file `from` shows besides its bytes (its group, permission bits, access
  // control list and extended attributes, where the system keeps them apart from the name), and
  // gives what was remembered to the file `to`.
  virtual Failure keep_metadata(Handle from) = 0;
  virtual Failure give_metadata(Handle to) = 0;

  virtual LockResult try_lock(Handle file) = 0;
  // Waits a moment before the lock is tried again.
  virtual void wait_a_moment() = 0;

  virtual Failure truncate(Handle file) = 0;
  // Writes every byte of `ranges` in order (they are used as working space).
  virtual Failure write(Handle file, std::span<ByteRange> ranges) = 0;
  // Closes the file, which is closed even when this fails.
  virtual Failure close(Handle file) = 0;

  // Renames `from` to `to`, which must not exist.
  virtual Failure rename_new(const std::string& from, const std::string& to) = 0;
  // Exchanges the two names in one step. Where the system replaces a file in one step of its
  // own instead (carrying over the replaced file's attributes and rights), it does that, and
  // `replaced` says so: `from` is then gone and there is nothing to exchange back. `exists`:
  // the replaced file went, another took its name meanwhile and `from` is still there, so the
  // replacement may be tried again.
  virtual Failure exchange(const std::string& from, const std::string& to, bool& replaced) = 0;
  // Renames `from` over `to`, replacing whatever is there.
  virtual Failure rename_over(const std::string& from, const std::string& to) = 0;
  virtual Failure remove(const std::string& name) = 0;

  // This process's number, and a number nobody else can foretell, for temporary names.
  virtual std::uint64_t process_number() = 0;
  virtual std::uint64_t random_number() = 0;

  // While interrupts are held, an interrupting signal waits; set_undo tells it what to undo
  // when it comes, and must be called only while they are held.
  virtual void hold_interrupts() = 0;
  virtual void release_interrupts() = 0;
  virtual void set_undo(Undo undo, Handle file, const std::string& name) = 0;
};

// The running system's operations.
FileSystem& system_file_system();

}  // namespace zonepix::platform
