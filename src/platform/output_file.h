// Writing the picture safely, decided once for every system over the operations of
// file_system.h.
//
// Where an existing picture can be replaced whole, the bytes go to a new hidden file beside it
// (".zonepix-<process>-<random>.tmp"), which finish() exchanges with the picture: the old
// picture stays whole until then, and any failure leaves it untouched. The picture is written
// in place only where its kind asks for it (a symbolic link, a file with several names,
// something that is not a regular file, another user's file), where the directory refuses new
// files, or where what the old picture shows besides its bytes cannot be carried over. In place,
// the file is locked for the whole write, and a failure or an interruption leaves it empty, or
// removes it when this run created it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/byte_range.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"

namespace zonepix::platform {

enum class CreateStatus {
  created,
  cannot_open,   // no such directory, no permission, a read-only picture, a directory, ...
  cannot_write,  // no room for a new file beside the picture: no space, no inode, a quota
  is_the_map,    // the name leads to the map file; nothing was opened for writing
  in_place,      // asked for a file beside the picture only, where it must be written in place:
                 // nothing was opened for writing
};

// How a picture is being written.
enum class WriteMode { none, replacing, created_in_place, existing_in_place, other_in_place };

// How long a run waits for another run's lock on a picture written in place before it writes
// without one: this many tries, a moment apart (about ten seconds in all).
inline constexpr int lock_tries = 1'000;
// How many temporary names are tried before the directory counts as full.
inline constexpr int temporary_name_tries = 100;
// How many times a decision is taken again from a new look when what is at the picture's
// name changed under the run (another run saving the same name replaced it meanwhile).
inline constexpr int name_change_tries = 8;

class OutputFile {
 public:
  explicit OutputFile(FileSystem& files = system_file_system()) : files_(files) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file that was not finished is abandoned, as after a failure.
  ~OutputFile();

  // Opens the picture `name` for writing. Refuses, before opening anything for writing, when
  // the name leads to the file `map`. With `beside_only`, returns in_place where the picture
  // would be written in place, before that is opened.
  CreateStatus create(const std::string& name, const FileIdentity& map, bool beside_only = false);

  // The new file beside the picture, opened for reading and writing, where one was made and
  // is still open; no_handle otherwise (the picture is written in place).
  Handle file_beside() const { return mode_ == WriteMode::replacing ? handle_ : no_handle; }

  // Writes `ranges` in order (they are used as working space). False on a failure.
  bool write(std::span<ByteRange> ranges);

  // Closes the file and puts the picture under its name. False when that failed; the file is
  // then abandoned.
  bool finish();

  WriteMode mode() const { return mode_; }

 private:
  CreateStatus create_by_kind();
  CreateStatus create_new_picture();
  CreateStatus replace(const NameLook& look);
  CreateStatus write_in_place(const NameLook& look, bool create_target);
  CreateStatus keep_in_place(const OpenedFile& file, bool created);
  Failure create_temporary(NewFile kind, OpenedFile& file);
  void drop_temporary();
  bool put_in_place();
  bool exchange_with_picture();
  // What became of one try at putting the picture in place of the old one.
  enum class Placement { placed, failed, again };
  Placement exchange_and_check();
  bool is_the_replaced_picture(const NameLook& look) const;
  void abandon();

  FileSystem& files_;
  FileIdentity map_;
  Handle handle_ = no_handle;
  WriteMode mode_ = WriteMode::none;
  bool directory_open_ = false;
  bool beside_only_ = false;
  std::string leaf_;
  std::string temporary_;
  // Whether there was a picture to replace when the run began.
  bool has_old_ = false;
  // Whether the last decision met another file at the name than the one it looked at.
  bool name_changed_ = false;
  // The file written in place, which a failure empties.
  FileIdentity written_;
};

}  // namespace zonepix::platform
