// Writing the picture safely, decided once for every system over the operations of
// file_system.h: an older picture is replaced whole (through a hidden file beside it, which
// finish() exchanges with it) or left as it was, nobody gains access to it at any moment, and
// where replacing would change what others rely on (a link, a file with several names, another
// user's file) the picture is written in place, under a lock. The whole contract that this
// module carries out is stated once, in doc/saving.md.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/file_identity.h"
#include "platform/save/byte_range.h"
#include "platform/save/file_system.h"
#include "platform/save/save_plan.h"

namespace zonepix::platform {

enum class CreateStatus {
  created,
  cannot_open,   // no such directory, no permission, a read-only picture, a directory, ...
  cannot_write,  // no room for a new file beside the picture: no space, no inode, a quota
  is_the_map,    // the name leads to the map file; nothing was opened for writing
  declined,      // asked for a file beside the picture only, where none is made (the picture
                 // must be written in place, or the directory is not one the caller takes):
                 // nothing was opened for writing
};

// Which directories a caller takes a new file beside the picture in, from the kind of file
// system that holds the directory (see Directory::file_system_kind); asked once, before
// anything is made there.
using DirectoryTest = std::function<bool(std::uint64_t file_system)>;

// How a picture is being written.
enum class WriteMode { none, replacing, created_in_place, existing_in_place, other_in_place };

// How long a run waits for another run's lock on the picture before it leaves the picture to
// that run and fails.
inline constexpr int lock_wait_milliseconds = 10'000;
// How many temporary names are tried before the directory counts as full.
inline constexpr int temporary_name_tries = 100;
// How many times a decision is taken again from a new look when what is at the picture's
// name changed under the run (another run saving the same name replaced it meanwhile).
inline constexpr int name_change_tries = 8;

class OutputFile {
 public:
  // Saves through `files`, which this save alone uses until it is gone.
  explicit OutputFile(FileSystem& files) : files_(files) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file that was not finished is abandoned, as after a failure.
  ~OutputFile();

  // Opens the picture `name` for writing. Refuses, before opening anything for writing, when
  // the name leads to the file `map`. With `beside_only`, takes only a new file beside the
  // picture, in a directory that beside_only accepts: returns declined, before anything is
  // made or opened for writing, where the directory fails it or the picture would be written
  // in place. With NameRule::plain_file, whatever at the name is not a regular file with one
  // name (a link, a pipe, a file with several names) is refused, and left as it was.
  CreateStatus create(const std::string& name, const FileIdentity& map,
                      const DirectoryTest& beside_only = nullptr, NameRule names = NameRule::any);

  // After a create that declined: takes the picture as create would without beside_only, in
  // the directory that create opened and looked at.
  CreateStatus create_declined();

  // The new file beside the picture, opened for reading and writing, where one was made and
  // is still open; no_handle otherwise (the picture is written in place).
  Handle file_beside() const { return mode_ == WriteMode::replacing ? handle_ : no_handle; }

  // Writes `ranges` in order (they are used as working space). False on a failure.
  bool write(std::span<ByteRange> ranges);

  // Closes the file and puts the picture under its name. False when that failed; the file is
  // then abandoned.
  bool finish();

  WriteMode mode() const { return mode_; }

  // The system's own number for the failure that made the last create, write or finish fail
  // (an errno value on POSIX systems, a GetLastError() value on Windows); 0 after a success,
  // and where the save found the failure itself (a read-only picture, a directory at the
  // name, another run's lock).
  int system_error() const { return system_error_; }

 private:
  // What the caller asked of the save.
  struct Request {
    FileIdentity map;           // the map, which the picture never is
    DirectoryTest beside_only;  // null: the picture is taken as it needs to be
    NameRule names = NameRule::any;
  };
  // The new file beside the picture, from its making until it is in place or gone.
  struct Beside {
    std::string temporary;  // its name; empty while it has none
    bool unnamed = false;   // it has no name yet, and goes with its handle
    FileIdentity identity;
    bool has_old = false;  // there was a picture to replace when the run began
  };
  // The picture written where it is, as far as a failure must undo it.
  struct InPlace {
    // The name of the file that this run created there, which a failure removes: the
    // picture's own, or where its link leads.
    std::string created;
    FileIdentity written;  // the file written, which a failure empties
  };

  // A decision taken from one look at the name; none when the name changed under the run,
  // and the decision must be taken again from a new look.
  using Decision = std::optional<CreateStatus>;
  // Takes the decision from a new look until the name holds still.
  CreateStatus decide();
  Decision create_by_kind();
  Decision create_new_picture();
  Decision create_through_dangling_link();
  Decision create_in_place(const std::string& name);
  // Replaces the user's own picture, whose metadata it reads first.
  Decision replace(const NameLook& look);
  // Makes the new file beside the picture, with the old picture's metadata `old`.
  Decision replace_with(const FileMetadata& old, const NameLook& look);
  Decision write_in_place(const NameLook& look);
  // Takes the open file for writing in place, under its lock.
  Decision keep_in_place(const OpenedFile& file, bool created, const NameLook* look);
  // Empties the picture looked at as `look`, now locked, unless the name changed meanwhile.
  Decision empty_under_lock(const NameLook& look);
  // Closes the file opened in place before anything was written to it.
  void close_unwritten();
  // Gives the new file beside the picture what the old one shows besides its bytes; a
  // failure that refuses_item names says the system will not carry an item.
  Failure give_metadata(const FileMetadata& old);
  // The extended attributes of `old` that the new file, showing `now`, lacks.
  Failure give_attributes(const FileMetadata& old, const FileMetadata& now);
  // Makes the new file beside the picture: one without a name where the system makes one,
  // else a hidden temporary file.
  Failure create_temporary(NewFile kind, OpenedFile& file);
  std::string temporary_name();
  // Gives the file without a name a temporary name, under the hold `held`, which stays until
  // the name is exchanged or removed.
  Failure link_temporary(const HeldInterrupts& held);
  void drop_temporary();
  // Removes the temporary file, which holds ours (one without a name goes with its handle);
  // one the system keeps is emptied. Under a hold: what an interrupt undoes changes after.
  void remove_temporary(const HeldInterrupts& held);
  // Closes the file without a name, which goes with its handle.
  void close_unnamed();
  bool put_in_place();
  // What became of one try at putting the picture in place of the old one. `again` is no
  // failure of the system's: the name changed, and the next try looks at it anew.
  enum class Placement { placed, failed, again };
  // Ends the tries that cannot place the picture: ours goes, the old one stays.
  Placement give_up_placing();
  Placement replace_locked();
  // The last look and the exchange, with the old picture `old` locked and interrupts held.
  Placement replace_under_lock(OpenedFile& old);
  // Puts ours at the picture's name, where there is none; again where one appeared.
  Placement take_free_name();
  // Renames the temporary file to the picture's name, which must be free.
  Failure rename_to_free_name(const HeldInterrupts& held);
  // Closes the file without a name once it is linked at the picture's name.
  Placement close_linked();
  // Names the file without a name beside the locked old picture, then exchanges them.
  Placement name_and_exchange(const HeldInterrupts& held, Handle& locked);
  // Exchanges the pictures while the old one is locked by `locked`, which it may close.
  Placement exchange_and_check(const HeldInterrupts& held, Handle& locked);
  // Where the system cannot exchange names: its own replacement, or a rename over the old
  // picture, after `locked` is closed.
  Placement replace_by_the_system(const HeldInterrupts& held, Handle& locked);
  // Keeps the system's number of a failure that fails the save; true where it succeeded.
  bool succeeded(Failure failure);
  // What a failure before the picture is in place means for the run, its number kept.
  CreateStatus failed_with(Failure failure);
  bool is_the_replaced_picture(const NameLook& look) const;
  // Empties the file written in place, found again by its name once its handle is closed.
  void empty_written(const std::string& name, Opening opening);
  void abandon();
  // The directory that create opened, where every name of the save is, and the picture's
  // name in it.
  Directory& directory() { return *directory_.directory; }
  const std::string& leaf() const { return directory_.leaf; }

  FileSystem& files_;
  Request request_;
  // The picture's directory, its name there and what the directory is; the directory
  // closes when the save is gone.
  OpenedDirectory directory_;
  // The file being written, in whichever way.
  Handle handle_ = no_handle;
  WriteMode mode_ = WriteMode::none;
  Beside beside_;     // while mode_ is replacing
  InPlace in_place_;  // while mode_ is one of the ways in place
  int system_error_ = 0;
};

}  // namespace zonepix::platform
