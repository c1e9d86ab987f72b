#include "platform/output_file.h"

#include <utility>

namespace zonepix::platform {
namespace {

// Holds interrupts back for as long as it lives, so that an interrupting signal sees every
// step in between done or not begun.
class InterruptsHeld {
 public:
  explicit InterruptsHeld(FileSystem& files) : files_(files) { files_.hold_interrupts(); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
  ~InterruptsHeld() { files_.release_interrupts(); }

 private:
  FileSystem& files_;
};

// Whether two identities are one file. A pipe or console on Windows has no identity, and two
// such are not known to be one.
bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a == b && a != FileIdentity{};
}

std::string hexadecimal(std::uint64_t value) {
  constexpr char digits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (auto at = text.rbegin(); at != text.rend(); ++at) {
    *at = digits[value & 15];
    value >>= 4;
  }
  return text;
}

// What a failure to create a file beside the picture means for the run. Only a directory that
// refuses new files is a reason to write in place; anything else (no room, no descriptor, every
// name taken) ends the run with the old picture untouched.
CreateStatus creation_failed(Failure failure) {
  return failure == Failure::no_space ? CreateStatus::cannot_write : CreateStatus::cannot_open;
}

}  // namespace

OutputFile::~OutputFile() {
  abandon();
  if (directory_open_) {
    files_.close_directory();
  }
}

CreateStatus OutputFile::create(const std::string& name, const FileIdentity& map,
                                bool beside_only) {
  map_ = map;
  beside_only_ = beside_only;
  if (files_.open_directory(name, leaf_) != Failure::none) {
    return CreateStatus::cannot_open;
  }
  directory_open_ = true;
  // Another run saving the same name may put its picture there between a look and the next
  // step; the decision is then taken again from a new look.
  for (int attempt = 1;; ++attempt) {
    name_changed_ = false;
    const CreateStatus status = create_by_kind();
    if (!name_changed_ || attempt == name_change_tries) {
      return status;
    }
  }
}

CreateStatus OutputFile::create_by_kind() {
  // Which file the name leads to is known before anything is opened for writing: opening a
  // pipe that is the map for writing would wait for ever.
  NameLook look;
  if (files_.look(leaf_, look) != Failure::none) {
    return CreateStatus::cannot_open;
  }
  if (look.leads_to_file && same_file(look.identity, map_)) {
    return CreateStatus::is_the_map;
  }
  // Write protection is the user's decision, whatever the directory allows.
  if (look.leads_to_file && look.read_only) {
    return CreateStatus::cannot_open;
  }
  switch (look.kind) {
    case NameKind::missing:
      return create_new_picture();
    case NameKind::directory:
      return CreateStatus::cannot_open;
    case NameKind::link:
      // A link keeps leading where it led; one that leads nowhere gets its target made.
      return write_in_place(look, true);
    case NameKind::other:
      return write_in_place(look, false);
    case NameKind::regular:
      // Renaming over the name would take the picture from its other names, or make another
      // user's file ours.
      if (look.links != 1 || !look.owned) {
        return write_in_place(look, false);
      }
      return replace(look);
  }
  return CreateStatus::cannot_open;
}

CreateStatus OutputFile::create_new_picture() {
  OpenedFile file;
  const Failure failure = create_temporary(NewFile::temporary, file);
  if (failure == Failure::none) {
    handle_ = file.handle;
    mode_ = WriteMode::replacing;
    return CreateStatus::created;
  }
  if (failure != Failure::refused) {
    return creation_failed(failure);
  }
  // The directory refuses our temporary file; it may still take the picture's own name.
  if (beside_only_) {
    return CreateStatus::in_place;
  }
  {
    const InterruptsHeld held(files_);
    if (files_.create_new(leaf_, NewFile::picture, file) != Failure::none) {
      return CreateStatus::cannot_open;
    }
    files_.set_undo(Undo::remove_file, file.handle, leaf_);
  }
  return keep_in_place(file, true);
}

CreateStatus OutputFile::replace(const NameLook& look) {
  // The picture is opened first, without emptying it, so that a picture the process may not
  // write is refused as it would be in place, and so that what it shows besides its bytes can
  // be read from it.
  OpenedFile existing;
  if (files_.open_existing(leaf_, false, existing) != Failure::none) {
    return CreateStatus::cannot_open;
  }
  if (same_file(existing.identity, map_)) {
    files_.close(existing.handle);
    return CreateStatus::is_the_map;
  }
  if (existing.identity != look.identity || !existing.regular) {
    // Another file took the name since it was looked at.
    files_.close(existing.handle);
    name_changed_ = true;
    return CreateStatus::cannot_open;
  }
  if (files_.keep_metadata(existing.handle) != Failure::none) {
    // What cannot be read cannot be carried over: the file itself keeps it.
    if (beside_only_) {
      files_.close(existing.handle);
      return CreateStatus::in_place;
    }
    return keep_in_place(existing, false);
  }
  // Closed before the temporary file is made, which may need its descriptor. Nothing was
  // written to it, so the close cannot lose anything.
  files_.close(existing.handle);
  OpenedFile temporary;
  const Failure failure = create_temporary(NewFile::private_temporary, temporary);
  if (failure == Failure::refused) {
    return write_in_place(look, false);
  }
  if (failure != Failure::none) {
    return creation_failed(failure);
  }
  handle_ = temporary.handle;
  mode_ = WriteMode::replacing;
  has_old_ = true;
  if (files_.give_metadata(temporary.handle) != Failure::none) {
    drop_temporary();
    return write_in_place(look, false);
  }
  return CreateStatus::created;
}

CreateStatus OutputFile::write_in_place(const NameLook& look, bool create_target) {
  if (beside_only_) {
    return CreateStatus::in_place;
  }
  OpenedFile file;
  if (files_.open_existing(leaf_, create_target, file) != Failure::none) {
    return CreateStatus::cannot_open;
  }
  // The name was compared with the map before it was opened; the open file is compared again,
  // which no change of the name in between can get round.
  if (same_file(file.identity, map_)) {
    files_.close(file.handle);
    return CreateStatus::is_the_map;
  }
  if (look.leads_to_file && file.identity != look.identity) {
    files_.close(file.handle);
    name_changed_ = true;
    return CreateStatus::cannot_open;
  }
  return keep_in_place(file, false);
}

CreateStatus OutputFile::keep_in_place(const OpenedFile& file, bool created) {
  handle_ = file.handle;
  written_ = file.identity;
  if (!file.regular) {
    // A pipe or a device: nothing of ours to remove or empty.
    mode_ = WriteMode::other_in_place;
    return CreateStatus::created;
  }
  mode_ = created ? WriteMode::created_in_place : WriteMode::existing_in_place;
  // One writer at a time: a run that holds the lock finishes its picture before this one
  // empties it. A lock that does not come, or a file system without locks, is no reason to
  // fail; the run then writes as if it had the lock.
  for (int tries = 0; tries < lock_tries; ++tries) {
    if (files_.try_lock(file.handle) != LockResult::busy) {
      break;
    }
    files_.wait_a_moment();
  }
  if (created) {
    return CreateStatus::created;
  }
  const InterruptsHeld held(files_);
  // Emptied first unless it already is empty: on some file systems truncating alone makes the
  // close wait for the disk. A file that cannot be emptied is left as it was.
  if (file.size > 0 && files_.truncate(file.handle) != Failure::none) {
    files_.close(file.handle);
    handle_ = no_handle;
    mode_ = WriteMode::none;
    return CreateStatus::cannot_open;
  }
  files_.set_undo(Undo::empty_file, file.handle, leaf_);
  return CreateStatus::created;
}

Failure OutputFile::create_temporary(NewFile kind, OpenedFile& file) {
  // Hidden, and named after this process and a number nobody can foretell, so that no user
  // file has the name and nobody can take it first; created exclusively all the same.
  const std::string prefix = ".zonepix-" + std::to_string(files_.process_number()) + "-";
  Failure failure = Failure::exists;
  for (int attempt = 0; attempt < temporary_name_tries && failure == Failure::exists; ++attempt) {
    std::string candidate = prefix + hexadecimal(files_.random_number()) + ".tmp";
    const InterruptsHeld held(files_);
    failure = files_.create_new(candidate, kind, file);
    if (failure == Failure::none) {
      temporary_ = std::move(candidate);
      files_.set_undo(Undo::remove_file, file.handle, temporary_);
    }
  }
  return failure;
}

void OutputFile::drop_temporary() {
  const InterruptsHeld held(files_);
  if (handle_ != no_handle) {
    files_.close(handle_);
    handle_ = no_handle;
  }
  files_.remove(temporary_);
  files_.set_undo(Undo::nothing, no_handle, {});
  mode_ = WriteMode::none;
  has_old_ = false;
}

bool OutputFile::write(std::span<ByteRange> ranges) {
  return mode_ != WriteMode::none && handle_ != no_handle &&
         files_.write(handle_, ranges) == Failure::none;
}

bool OutputFile::finish() {
  if (mode_ == WriteMode::none || handle_ == no_handle) {
    return false;
  }
  if (mode_ == WriteMode::replacing) {
    // The close is checked too: some file systems report a failed write only there.
    const Failure closed = files_.close(handle_);
    handle_ = no_handle;
    if (closed != Failure::none) {
      abandon();
      return false;
    }
    const bool placed = put_in_place();
    mode_ = WriteMode::none;
    return placed;
  }
  Failure closed = Failure::none;
  {
    // The file is closed with nothing left for an interruption to undo: it is whole.
    const InterruptsHeld held(files_);
    if (mode_ == WriteMode::existing_in_place) {
      files_.set_undo(Undo::nothing, no_handle, {});
    }
    closed = files_.close(handle_);
    handle_ = no_handle;
    if (closed == Failure::none && mode_ == WriteMode::created_in_place) {
      files_.set_undo(Undo::nothing, no_handle, {});
    }
  }
  if (closed != Failure::none) {
    abandon();
    return false;
  }
  mode_ = WriteMode::none;
  return true;
}

bool OutputFile::put_in_place() {
  const InterruptsHeld held(files_);
  bool placed = false;
  if (has_old_) {
    placed = exchange_with_picture();
  } else {
    const Failure renamed = files_.rename_new(temporary_, leaf_);
    if (renamed == Failure::exists) {
      // Another run put a picture under the name meanwhile; the last one wins.
      placed = exchange_with_picture();
    } else {
      placed = renamed == Failure::none;
      if (!placed) {
        files_.remove(temporary_);
      }
    }
  }
  files_.set_undo(Undo::nothing, no_handle, {});
  return placed;
}

bool OutputFile::exchange_with_picture() {
  // A last look that the name still is the picture: where the system replaces the file in one
  // step of its own, or cannot exchange names, nothing can be put back afterwards.
  for (int attempt = 0; attempt < name_change_tries; ++attempt) {
    NameLook look;
    if (files_.look(leaf_, look) != Failure::none) {
      break;
    }
    if (look.kind == NameKind::missing) {
      // The picture went since it was looked at (another run is replacing it in steps of the
      // system's own, or it was removed): nothing is lost when ours takes the name.
      const Failure renamed = files_.rename_new(temporary_, leaf_);
      if (renamed == Failure::none) {
        return true;
      }
      if (renamed == Failure::exists) {
        continue;
      }
      break;
    }
    if (!is_the_replaced_picture(look)) {
      break;
    }
    const Placement placement = exchange_and_check();
    if (placement != Placement::again) {
      return placement == Placement::placed;
    }
  }
  files_.remove(temporary_);
  return false;
}

OutputFile::Placement OutputFile::exchange_and_check() {
  bool replaced = false;
  const Failure exchanged = files_.exchange(temporary_, leaf_, replaced);
  if (exchanged == Failure::unsupported) {
    const bool placed = files_.rename_over(temporary_, leaf_) == Failure::none;
    if (!placed) {
      files_.remove(temporary_);
    }
    return placed ? Placement::placed : Placement::failed;
  }
  if (exchanged == Failure::exists) {
    // Another run's picture took the name while the system replaced the old one in its own
    // steps; ours is still whole beside it, and replaces that one in turn.
    return Placement::again;
  }
  if (exchanged != Failure::none) {
    files_.remove(temporary_);
    return Placement::failed;
  }
  if (replaced) {
    return Placement::placed;
  }
  // What came out under the temporary name must still be a picture to replace; anything else
  // (a directory, a link, put there since the last look) goes back under its name, and only
  // our file is removed. An old picture that cannot be removed goes back too: the run
  // fails with it whole.
  NameLook out;
  if (files_.look(temporary_, out) == Failure::none && is_the_replaced_picture(out) &&
      files_.remove(temporary_) == Failure::none) {
    return Placement::placed;
  }
  bool again = false;
  if (files_.exchange(temporary_, leaf_, again) == Failure::none) {
    files_.remove(temporary_);
  }
  return Placement::failed;
}

bool OutputFile::is_the_replaced_picture(const NameLook& look) const {
  // The picture that was checked, or one that another run saved under the name meanwhile:
  // the user's own file with one name, which the last run to finish replaces. Anything else
  // (a directory, a link, a file with other names or of another user, the map) stays.
  return look.kind == NameKind::regular && look.links == 1 && look.owned &&
         !same_file(look.identity, map_);
}

void OutputFile::abandon() {
  switch (mode_) {
    case WriteMode::none:
      return;
    case WriteMode::replacing:
      drop_temporary();
      return;
    case WriteMode::created_in_place: {
      const InterruptsHeld held(files_);
      if (handle_ != no_handle) {
        files_.close(handle_);
      }
      files_.remove(leaf_);
      files_.set_undo(Undo::nothing, no_handle, {});
      break;
    }
    case WriteMode::existing_in_place:
      // Left empty rather than torn: a picture cut short must not pass for a whole one.
      if (handle_ != no_handle) {
        const InterruptsHeld held(files_);
        files_.truncate(handle_);
        files_.set_undo(Undo::nothing, no_handle, {});
        files_.close(handle_);
      } else {
        OpenedFile file;
        if (files_.open_existing(leaf_, false, file) == Failure::none) {
          if (file.identity == written_) {
            files_.truncate(file.handle);
          }
          files_.close(file.handle);
        }
      }
      break;
    case WriteMode::other_in_place:
      if (handle_ != no_handle) {
        files_.close(handle_);
      }
      break;
  }
  handle_ = no_handle;
  mode_ = WriteMode::none;
}

}  // namespace zonepix::platform
