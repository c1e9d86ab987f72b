// The single operations on files that saving a picture is made of. Each system carries them
// out in a thin file of its own (file_system_posix.cpp, file_system_windows.cpp), and the tests
// have a fake of them (fake_file_system.h). They take no decision: output_file.cpp alone decides
// which to call, in which order, and what a failure or an interruption must undo.
//
// Opening the picture's directory gives a Directory, whose operations take names in it: a
// directory renamed or replaced during the save changes nothing. The operations on an open
// file, and those of the process, are the FileSystem's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_identity.h"
#include "platform/save/byte_range.h"

namespace zonepix::platform {

// An open file: a descriptor on POSIX systems, a handle on Windows.
using Handle = std::intptr_t;
inline constexpr Handle no_handle = -1;

// What a failed operation met, as far as the decisions need to know, and the system's own
// number for it, which the decisions never look at but a failed save reports.
struct Failure {
  enum Kind {
    none,         // it succeeded
    exists,       // an exclusive creation or a rename found the name taken
    refused,      // permission denied, or a read-only directory or file system
    no_room,      // no space, no free inode, a quota reached, or no memory for the call
    unsupported,  // the system or the file system does not do this (an exchange, a lock, an ACL)
    busy,         // the system holds the name (a file mounted there)
    other,        // anything else: an I/O error, no descriptor left, a missing name, ...
  };
  // A kind stands for a failure as it is, so that every operation returns one by its name.
  constexpr Failure(Kind met = none, int system = 0)  // NOLINT(google-explicit-constructor)
      : kind(met), system_error(system) {}
  friend constexpr bool operator==(Failure failure, Kind met) { return failure.kind == met; }

  Kind kind;
  // An errno value on POSIX systems, a GetLastError() value on Windows; 0 where the system
  // gave none (the failure was found rather than reported).
  int system_error;
};

// What the picture's directory is, from its own descriptor.
struct DirectoryLook {
  bool append_only = false;  // names may be added to it, never removed or renamed
  // Sticky and writable by others (as /tmp is): a name there is used only when it is the
  // user's own or the directory owner's.
  bool shared_sticky = false;
};

// What a name in the directory is.
enum class NameKind { missing, regular, link, directory, other };

// What looking at a name showed. For a symbolic link, everything but `kind` and the link's
// owner describes the file the link leads to, if there is one.
struct NameLook {
  NameKind kind = NameKind::missing;
  bool leads_to_file = false;  // the name, or the link's target, exists
  FileIdentity identity;       // of that file
  std::uint64_t links = 0;     // how many names that file has
  std::uint64_t size = 0;      // its size in bytes
  bool owned = false;          // it belongs to the process's user
  bool read_only = false;      // it is marked so that nobody may write it
  bool mount_point = false;    // a file system is mounted on the name
  // The name itself (the link, or the file) belongs to the user or to the directory's owner.
  bool name_trusted = false;
};

// A file just opened or created for writing.
struct OpenedFile {
  Handle handle = no_handle;
  FileIdentity identity;
  bool regular = false;    // a regular file on a disk, not a pipe, console or device
  std::uint64_t size = 0;  // its size when opened
};

// How an existing file is opened for writing, from what the look at its name saw there.
enum class Opening {
  // A file that is not a link: a link at the name is not followed, and the open never waits
  // (a pipe put there without a reader fails it).
  file_itself,
  // A link is followed, and the open never waits.
  through_link,
  // A link, a pipe or a device that the user named: a link is followed, and a pipe that has no
  // reader yet is waited for, as one that the user named is written to.
  as_named,
};

// What a new file is for.
enum class NewFile {
  picture,            // the picture itself, with what every new file gets
  temporary,          // a hidden file that becomes a new picture, with what every new file gets
  private_temporary,  // a hidden file that only its owner may read or write until given more
};

// What a file shows besides its bytes, where the system keeps it apart from the name.
struct ExtendedAttribute {
  std::string name;
  std::vector<char> value;
  bool operator==(const ExtendedAttribute&) const = default;
};
struct FileMetadata {
  bool has_group_and_mode = false;  // the system shows a group and permission bits
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  // permission bits, without the set-ID and sticky bits
  // The access control list, as the system stores it; none where the bits say everything.
  bool has_access_list = false;
  std::vector<char> access_list;
  // Every other extended attribute the process may read.
  std::vector<ExtendedAttribute> attributes;
};

// What an interrupting signal (or on Windows, a console event) does before the process ends.
enum class Undo {
  nothing,
  remove_file,  // removes the file `name` of the directory
  empty_file,   // empties the open file `handle`
};

class FileSystem;

// What a hold of the interrupts keeps of the thread's state before it, which the hold's end
// puts back: the thread's signal mask on POSIX systems, kept here as bytes so that no system
// header reaches the code that saves (file_system_posix.cpp checks that the mask fits);
// nothing on Windows.
struct InterruptState {
  alignas(8) std::array<unsigned char, 128> bytes{};
};

// Interrupts held back in this thread, from FileSystem::hold_interrupts until this goes: an
// interrupting signal (on Windows, the console's handler) waits meanwhile, and then finds each
// step taken in between done or not begun. What may be done only while interrupts are held
// takes one as its proof, so that doing it outside a hold does not compile. Only a file system
// makes one; moved, the hold is the new one's to end.
class HeldInterrupts {
 public:
  HeldInterrupts(HeldInterrupts&& other) noexcept
      : holder_(std::exchange(other.holder_, nullptr)), before_(other.before_) {}
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(HeldInterrupts&&) = delete;
  ~HeldInterrupts();

 private:
  friend class FileSystem;
  HeldInterrupts(FileSystem& holder, const InterruptState& before) noexcept
      : holder_(&holder), before_(before) {}

  FileSystem* holder_;  // null once moved from
  InterruptState before_;
};

// The picture's directory, held open from open_directory until it is gone. Every name given to
// its operations is a name in it.
class Directory {
 public:
  virtual ~Directory() = default;

  // The system's number for the kind of file system that holds the directory (a statfs magic
  // number on Linux), or 0 where the system gives none. Asked only where it decides something:
  // some file systems first finish their removals in progress to answer.
  virtual std::uint64_t file_system_kind() = 0;

  virtual Failure look(const std::string& name, NameLook& look) = 0;
  // Where the symbolic link `name` leads, as its text says.
  virtual Failure link_target(const std::string& name, std::string& target) = 0;

  // Opens an existing file for writing, without emptying it, as `opening` says.
  virtual Failure open_existing(const std::string& name, Opening opening, OpenedFile& file) = 0;
  // Creates `name`, which must not exist (a link there is not followed).
  virtual Failure create_new(const std::string& name, NewFile kind, OpenedFile& file) = 0;
  // Creates a file without a name in the directory, opened for reading and writing, which
  // link_unnamed can give a name later and which goes with its last handle until then, however
  // the process ends. `unsupported` where the system or the file system cannot make one, or
  // could not link it later.
  virtual Failure create_unnamed(NewFile kind, OpenedFile& file) = 0;
  // Gives the open file without a name the name `name`, which must not exist.
  virtual Failure link_unnamed(Handle file, const std::string& name) = 0;

  // Renames `from` to `to`, which must not exist; `unsupported` where the file system cannot
  // refuse a taken name in the rename itself.
  virtual Failure rename_new(const std::string& from, const std::string& to) = 0;
  // Exchanges the two names in one step; `unsupported` where the system cannot.
  virtual Failure exchange(const std::string& from, const std::string& to) = 0;
  // The replacement of the file `to` by `from` that the system knows, which carries the
  // replaced file's attributes and rights over to `from`, and puts `from` at the name in one
  // step that removes the replaced file; `unsupported` where the system has none. `exists`:
  // the replaced file went, another took its name meanwhile and `from` is still there, so the
  // replacement may be tried again.
  virtual Failure replace_keeping_rights(const std::string& from, const std::string& to) = 0;
  // Renames `from` over `to`, replacing whatever is there.
  virtual Failure rename_over(const std::string& from, const std::string& to) = 0;
  // Removes the name; a failure where the system keeps the file there.
  virtual Failure remove(const std::string& name) = 0;

  // Tells an interrupting signal what to undo of the save that opened this directory when it
  // comes: remove the file `name` in it, or empty the open file `file` (keeping its own copy of
  // `name`); `held` shows that interrupts wait meanwhile. The record is this directory's own,
  // so that saves on several threads at once never share one.
  virtual void set_undo(const HeldInterrupts& held, Undo undo, Handle file,
                        const std::string& name) = 0;
};

// The picture's directory, just opened, and what the save needs to know of it.
struct OpenedDirectory {
  std::unique_ptr<Directory> directory;
  std::string leaf;    // the last part of the picture's name, which every later step uses
  DirectoryLook look;  // what the directory is
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens the directory that holds the picture `name`.
  virtual Failure open_directory(const std::string& name, OpenedDirectory& opened) = 0;

  // Reads what the open file shows besides its bytes.
  virtual Failure read_metadata(Handle file, FileMetadata& metadata) = 0;
  // Each gives the open file one item; the access list `list` replaces the file's own, and
  // none (null) removes it.
  virtual Failure set_access_list(Handle file, const std::vector<char>* list) = 0;
  virtual Failure set_group(Handle file, std::uint32_t group) = 0;
  virtual Failure set_mode(Handle file, std::uint32_t mode) = 0;
  virtual Failure set_attribute(Handle file, const ExtendedAttribute& attribute) = 0;

  // Locks the file against the other runs, waiting up to `milliseconds` for one that holds it:
  // `busy` where another run kept it that long, `unsupported` where the file cannot be locked.
  virtual Failure lock(Handle file, int milliseconds) = 0;

  virtual Failure truncate(Handle file) = 0;
  // Writes every byte of `ranges` in order (they are used as working space).
  virtual Failure write(Handle file, std::span<ByteRange> ranges) = 0;
  // Closes the file, which is closed even when this fails.
  virtual Failure close(Handle file) = 0;

  // This process's number, and a number nobody else can foretell, for temporary names.
  virtual std::uint64_t process_number() = 0;
  virtual std::uint64_t random_number() = 0;

  // Holds interrupts back in this thread until the hold it gives goes. Holding does not nest:
  // on Windows the hold is a lock, which a thread that holds it waits for for ever.
  virtual HeldInterrupts hold_interrupts() = 0;

 protected:
  // The hold that hold_interrupts gives, which ends by end_hold(before).
  HeldInterrupts hold_made(const InterruptState& before) noexcept { return {*this, before}; }

 private:
  friend class HeldInterrupts;
  // Puts back what hold_interrupts changed, from what it kept of the thread's state.
  virtual void end_hold(const InterruptState& before) noexcept = 0;
};

inline HeldInterrupts::~HeldInterrupts() {
  if (holder_ != nullptr) {
    holder_->end_hold(before_);
  }
}

// The running system's operations, for one save: the interrupts it holds are its own, so that
// saves on several threads at once never share them.
std::unique_ptr<FileSystem> system_file_system();

}  // namespace zonepix::platform
