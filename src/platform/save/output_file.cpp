#include "platform/save/output_file.h"

#include <new>
#include <utility>

#include "platform/save/save_plan.h"

namespace zonepix::platform {
namespace {

std::string hexadecimal(std::uint64_t value) {
  constexpr char digits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (auto at = text.rbegin(); at != text.rend(); ++at) {
    *at = digits[value & 15];
    value >>= 4;
  }
  return text;
}

// Whether a failure to read or give an item of metadata says that the system will not carry
// it, rather than that it lacked room or memory for it this time.
bool refuses_item(Failure failure) {
  return failure == Failure::refused || failure == Failure::unsupported;
}

// Reads what the open file shows besides its bytes; attributes too large for the memory left
// count as a lack of room: the run ends, the picture closed and whole.
Failure read_all_metadata(FileSystem& files, Handle file, FileMetadata& metadata) {
  try {
    return files.read_metadata(file, metadata);
  } catch (const std::bad_alloc&) {
    return Failure::no_room;
  }
}

const ExtendedAttribute* attribute_named(const FileMetadata& metadata, const std::string& name) {
  for (const ExtendedAttribute& attribute : metadata.attributes) {
    if (attribute.name == name) {
      return &attribute;
    }
  }
  return nullptr;
}

}  // namespace

bool OutputFile::succeeded(Failure failure) {
  if (failure == Failure::none) {
    return true;
  }
  system_error_ = failure.system_error;
  return false;
}

// What a failure before the picture is in place means for the run, where it is no reason to
// write in place: a lack of room or memory cannot write the picture; anything else (no
// descriptor, every temporary name taken, an I/O error) cannot open it. The old picture stays
// as it was either way.
CreateStatus OutputFile::failed_with(Failure failure) {
  system_error_ = failure.system_error;
  return failure == Failure::no_room ? CreateStatus::cannot_write : CreateStatus::cannot_open;
}

OutputFile::~OutputFile() {
  abandon();
}

CreateStatus OutputFile::create(const std::string& name, const FileIdentity& map,
                                const DirectoryTest& beside_only, NameRule names) {
  // No exception leaves the save: a run short of memory ends with the old picture whole.
  try {
    system_error_ = 0;
    request_ = {map, beside_only, names};
    if (!succeeded(files_.open_directory(name, directory_))) {
      return CreateStatus::cannot_open;
    }
    if (request_.beside_only != nullptr && !request_.beside_only(directory().file_system_kind())) {
      return CreateStatus::declined;
    }
    return decide();
  } catch (const std::bad_alloc&) {
    abandon();
    return CreateStatus::cannot_write;
  }
}

CreateStatus OutputFile::create_declined() {
  try {
    system_error_ = 0;
    request_.beside_only = nullptr;
    return decide();
  } catch (const std::bad_alloc&) {
    abandon();
    return CreateStatus::cannot_write;
  }
}

CreateStatus OutputFile::decide() {
  // Another run saving the same name may put its picture there between a look and the next
  // step; the decision is then taken again from a new look.
  for (int attempt = 1; attempt <= name_change_tries; ++attempt) {
    if (const Decision decision = create_by_kind()) {
      return *decision;
    }
  }
  return CreateStatus::cannot_open;
}

OutputFile::Decision OutputFile::create_by_kind() {
  // Which file the name leads to is known before anything is opened for writing: opening a
  // pipe that is the map for writing would wait for ever.
  NameLook look;
  if (!succeeded(directory().look(leaf(), look))) {
    return CreateStatus::cannot_open;
  }
  switch (plan_save(look, directory_.look, request_.map, request_.names)) {
    case SavePlan::refuse:
      return CreateStatus::cannot_open;
    case SavePlan::refuse_as_the_map:
      return CreateStatus::is_the_map;
    case SavePlan::make_new:
      return create_new_picture();
    case SavePlan::make_link_target:
      return create_through_dangling_link();
    case SavePlan::write_in_place:
      return write_in_place(look);
    case SavePlan::replace:
      return replace(look);
  }
  return CreateStatus::cannot_open;
}

OutputFile::Decision OutputFile::create_new_picture() {
  // A directory that keeps every name would keep the temporary file too.
  if (!directory_.look.append_only) {
    OpenedFile file;
    const Failure failure = create_temporary(NewFile::temporary, file);
    if (failure == Failure::none) {
      handle_ = file.handle;
      mode_ = WriteMode::replacing;
      return CreateStatus::created;
    }
    if (failure != Failure::refused) {
      return failed_with(failure);
    }
  }
  // The directory refuses our temporary file; it may still take the picture's own name.
  return create_in_place(leaf());
}

OutputFile::Decision OutputFile::create_through_dangling_link() {
  std::string target;
  if (!succeeded(directory().link_target(leaf(), target))) {
    return CreateStatus::cannot_open;
  }
  return create_in_place(target);
}

OutputFile::Decision OutputFile::create_in_place(const std::string& name) {
  if (request_.beside_only != nullptr) {
    return CreateStatus::declined;
  }
  OpenedFile file;
  {
    const HeldInterrupts held = files_.hold_interrupts();
    const Failure failure = directory().create_new(name, NewFile::picture, file);
    if (failure == Failure::exists) {
      // Another run made it meanwhile.
      return std::nullopt;
    }
    if (failure != Failure::none) {
      return failed_with(failure);
    }
    in_place_.created = name;
    // In a directory that keeps every name, the file cannot be removed: it is emptied instead.
    directory().set_undo(held, directory_.look.append_only ? Undo::empty_file : Undo::remove_file,
                         file.handle, name);
  }
  return keep_in_place(file, true, nullptr);
}

OutputFile::Decision OutputFile::replace(const NameLook& look) {
  // The picture is opened first, without emptying it, so that a picture the process may not
  // write is refused as it would be in place, and so that what it shows besides its bytes can
  // be read from it.
  OpenedFile existing;
  if (!succeeded(directory().open_existing(leaf(), Opening::file_itself, existing))) {
    return CreateStatus::cannot_open;
  }
  if (existing.identity != look.identity || !existing.regular) {
    // Another file (the map, say) took the name since it was looked at.
    files_.close(existing.handle);
    return std::nullopt;
  }
  FileMetadata old;
  const Failure read = read_all_metadata(files_, existing.handle, old);
  if (refuses_item(read)) {
    // What cannot be read cannot be carried over: the file itself keeps it.
    if (request_.beside_only != nullptr) {
      files_.close(existing.handle);
      return CreateStatus::declined;
    }
    return keep_in_place(existing, false, &look);
  }
  // Closed before the temporary file is made, which may need its descriptor. Nothing was
  // written to it, so the close cannot lose anything.
  files_.close(existing.handle);
  if (read != Failure::none) {
    return failed_with(read);
  }
  return replace_with(old, look);
}

OutputFile::Decision OutputFile::replace_with(const FileMetadata& old, const NameLook& look) {
  OpenedFile temporary;
  const Failure failure = create_temporary(NewFile::private_temporary, temporary);
  if (failure == Failure::refused) {
    return write_in_place(look);
  }
  if (failure != Failure::none) {
    return failed_with(failure);
  }
  handle_ = temporary.handle;
  mode_ = WriteMode::replacing;
  beside_.has_old = true;
  const Failure given = give_metadata(old);
  if (given == Failure::none) {
    return CreateStatus::created;
  }
  drop_temporary();
  // What the system will not carry over stays with the picture, written in place; a lack of
  // room or memory fails the run with the old picture whole.
  return refuses_item(given) ? write_in_place(look) : failed_with(given);
}

Failure OutputFile::give_metadata(const FileMetadata& old) {
  // Only what differs is given: a call that would change nothing is not made, so a file
  // system that refuses it does not stop the replacement.
  FileMetadata now;
  if (const Failure read = files_.read_metadata(handle_, now); read != Failure::none) {
    return read;
  }
  // The access list comes first, and one the temporary file took from the directory's default
  // list goes: until then the file is its owner's alone, and the group and bits given after
  // it then widen nothing beyond what the old picture's list allows.
  if (old.has_access_list != now.has_access_list ||
      (old.has_access_list && old.access_list != now.access_list)) {
    const Failure set =
        files_.set_access_list(handle_, old.has_access_list ? &old.access_list : nullptr);
    if (set != Failure::none) {
      return set;
    }
  }
  if (old.has_group_and_mode && old.group != now.group) {
    if (const Failure set = files_.set_group(handle_, old.group); set != Failure::none) {
      return set;
    }
  }
  if (old.has_group_and_mode && old.mode != now.mode) {
    if (const Failure set = files_.set_mode(handle_, old.mode); set != Failure::none) {
      return set;
    }
  }
  return give_attributes(old, now);
}

Failure OutputFile::give_attributes(const FileMetadata& old, const FileMetadata& now) {
  for (const ExtendedAttribute& attribute : old.attributes) {
    // One the new file already has as it is (a security label, say) is left alone.
    const ExtendedAttribute* present = attribute_named(now, attribute.name);
    if (present != nullptr && present->value == attribute.value) {
      continue;
    }
    if (const Failure set = files_.set_attribute(handle_, attribute); set != Failure::none) {
      return set;
    }
  }
  return Failure::none;
}

OutputFile::Decision OutputFile::write_in_place(const NameLook& look) {
  if (request_.beside_only != nullptr) {
    return CreateStatus::declined;
  }
  OpenedFile file;
  const Opening opening = look.kind == NameKind::regular ? Opening::file_itself : Opening::as_named;
  if (!succeeded(directory().open_existing(leaf(), opening, file))) {
    return CreateStatus::cannot_open;
  }
  // The name was compared with the map before it was opened; the open file must be the one
  // looked at, which no change of the name in between can get round.
  if (file.identity != look.identity) {
    files_.close(file.handle);
    return std::nullopt;
  }
  return keep_in_place(file, false, &look);
}

OutputFile::Decision OutputFile::keep_in_place(const OpenedFile& file, bool created,
                                               const NameLook* look) {
  handle_ = file.handle;
  in_place_.written = file.identity;
  if (!file.regular) {
    // A pipe or a device: nothing of ours to remove or empty.
    mode_ = WriteMode::other_in_place;
    return CreateStatus::created;
  }
  mode_ = created ? WriteMode::created_in_place : WriteMode::existing_in_place;
  // One writer at a time: a run that holds the lock finishes its picture before this one
  // empties it, and one that keeps it longer than the wait keeps the picture. A file system
  // without locks is no reason to fail; the run then writes as if it had the lock.
  if (files_.lock(file.handle, lock_wait_milliseconds) == Failure::busy) {
    if (created) {
      abandon();
    } else {
      close_unwritten();
    }
    return CreateStatus::cannot_open;
  }
  return created ? Decision(CreateStatus::created) : empty_under_lock(*look);
}

OutputFile::Decision OutputFile::empty_under_lock(const NameLook& look) {
  // A run that replaced the picture while this one waited for its lock has put another file
  // under the name; the decision is taken again.
  NameLook locked;
  if (directory().look(leaf(), locked) != Failure::none ||
      !same_file(locked.identity, look.identity)) {
    close_unwritten();
    return std::nullopt;
  }
  const HeldInterrupts held = files_.hold_interrupts();
  // Emptied first unless it already is empty: on some file systems truncating alone makes the
  // close wait for the disk. The size is the one seen under the lock: a run that held the lock
  // may have filled a file that was empty when this one opened it. A file that cannot be
  // emptied is left as it was.
  if (locked.size > 0 && !succeeded(files_.truncate(handle_))) {
    close_unwritten();
    return CreateStatus::cannot_open;
  }
  directory().set_undo(held, Undo::empty_file, handle_, leaf());
  return CreateStatus::created;
}

void OutputFile::close_unwritten() {
  files_.close(handle_);
  handle_ = no_handle;
  mode_ = WriteMode::none;
}

Failure OutputFile::create_temporary(NewFile kind, OpenedFile& file) {
  // A file without a name goes with its handle however the run ends (a signal, SIGKILL, a
  // crash): nothing is there to undo or to leave behind until it is linked, whole.
  const Failure unnamed = directory().create_unnamed(kind, file);
  if (unnamed == Failure::none) {
    beside_.unnamed = true;
    beside_.temporary.clear();
    beside_.identity = file.identity;
    return Failure::none;
  }
  if (unnamed == Failure::no_room) {
    return unnamed;
  }
  // Where the system makes none, a named file: the undo covers it from its first moment.
  Failure failure = Failure::exists;
  for (int attempt = 0; attempt < temporary_name_tries && failure == Failure::exists; ++attempt) {
    std::string candidate = temporary_name();
    const HeldInterrupts held = files_.hold_interrupts();
    failure = directory().create_new(candidate, kind, file);
    if (failure == Failure::none) {
      beside_.temporary = std::move(candidate);
      beside_.identity = file.identity;
      directory().set_undo(held, Undo::remove_file, file.handle, beside_.temporary);
    }
  }
  return failure;
}

std::string OutputFile::temporary_name() {
  // Hidden, and named after this process and a number nobody can foretell, so that no user
  // file has the name and nobody can take it first; made exclusively all the same.
  return ".zonepix-" + std::to_string(files_.process_number()) + "-" +
         hexadecimal(files_.random_number()) + ".tmp";
}

Failure OutputFile::link_temporary(const HeldInterrupts& /*held*/) {
  Failure failure = Failure::exists;
  for (int attempt = 0; attempt < temporary_name_tries && failure == Failure::exists; ++attempt) {
    std::string candidate = temporary_name();
    failure = directory().link_unnamed(handle_, candidate);
    if (failure == Failure::none) {
      // Nothing for a handler to undo: the signals wait until the name is gone again, and
      // then end the run by their default action.
      beside_.temporary = std::move(candidate);
    }
  }
  return failure;
}

void OutputFile::drop_temporary() {
  const HeldInterrupts held = files_.hold_interrupts();
  if (handle_ != no_handle) {
    files_.close(handle_);
    handle_ = no_handle;
  }
  remove_temporary(held);
  directory().set_undo(held, Undo::nothing, no_handle, {});
  mode_ = WriteMode::none;
  beside_.has_old = false;
}

void OutputFile::close_unnamed() {
  if (handle_ != no_handle) {
    files_.close(handle_);
    handle_ = no_handle;
  }
  beside_.unnamed = false;
}

void OutputFile::remove_temporary(const HeldInterrupts& /*held*/) {
  // A file without a name goes with its handle.
  close_unnamed();
  if (beside_.temporary.empty() || directory().remove(beside_.temporary) == Failure::none) {
    return;
  }
  // A system that keeps it (one that removes by a name the moved directory no longer has,
  // say) is left an empty file, which holds none of the picture and none of the disk; a file
  // that another program put at its name is not ours to empty.
  OpenedFile kept;
  if (directory().open_existing(beside_.temporary, Opening::file_itself, kept) == Failure::none) {
    if (same_file(kept.identity, beside_.identity)) {
      files_.truncate(kept.handle);
    }
    files_.close(kept.handle);
  }
}

bool OutputFile::write(std::span<ByteRange> ranges) {
  try {
    return mode_ != WriteMode::none && handle_ != no_handle &&
           succeeded(files_.write(handle_, ranges));
  } catch (const std::bad_alloc&) {
    return false;  // a system that gathers the ranges first found no memory for them
  }
}

bool OutputFile::finish() {
  if (mode_ == WriteMode::none || handle_ == no_handle) {
    return false;
  }
  if (mode_ == WriteMode::replacing) {
    // The close is checked too: some file systems report a failed write only there. A file
    // without a name stays open until it has one.
    if (!beside_.unnamed) {
      const Failure closed = files_.close(handle_);
      handle_ = no_handle;
      if (!succeeded(closed)) {
        abandon();
        return false;
      }
    }
    const bool placed = put_in_place();
    mode_ = WriteMode::none;
    return placed;
  }
  Failure closed = Failure::none;
  {
    // The file is closed with nothing left for an interruption to undo: it is whole.
    const HeldInterrupts held = files_.hold_interrupts();
    if (mode_ == WriteMode::existing_in_place) {
      directory().set_undo(held, Undo::nothing, no_handle, {});
    }
    closed = files_.close(handle_);
    handle_ = no_handle;
    if (closed == Failure::none && mode_ == WriteMode::created_in_place) {
      directory().set_undo(held, Undo::nothing, no_handle, {});
    }
  }
  if (!succeeded(closed)) {
    abandon();
    return false;
  }
  mode_ = WriteMode::none;
  return true;
}

bool OutputFile::put_in_place() {
  if (!beside_.has_old) {
    const Placement placement = take_free_name();
    if (placement != Placement::again) {
      return placement == Placement::placed;
    }
    // Another run put a picture under the name meanwhile; the last one to finish wins.
  }
  for (int attempt = 0; attempt < name_change_tries; ++attempt) {
    const Placement placement = replace_locked();
    if (placement != Placement::again) {
      return placement == Placement::placed;
    }
  }
  give_up_placing();
  return false;
}

OutputFile::Placement OutputFile::take_free_name() {
  if (beside_.unnamed) {
    // Linked whole: nothing is left to undo at any moment, so no interrupt waits.
    const Failure linked = directory().link_unnamed(handle_, leaf());
    if (linked == Failure::exists) {
      return Placement::again;
    }
    if (!succeeded(linked)) {
      close_unnamed();
      return Placement::failed;
    }
    return close_linked();
  }
  const HeldInterrupts held = files_.hold_interrupts();
  const Failure renamed = rename_to_free_name(held);
  if (renamed == Failure::exists) {
    return Placement::again;
  }
  if (!succeeded(renamed)) {
    remove_temporary(held);
  }
  directory().set_undo(held, Undo::nothing, no_handle, {});
  return renamed == Failure::none ? Placement::placed : Placement::failed;
}

Failure OutputFile::rename_to_free_name(const HeldInterrupts& /*held*/) {
  const Failure renamed = directory().rename_new(beside_.temporary, leaf());
  if (renamed != Failure::unsupported) {
    return renamed;
  }
  // Where the file system cannot refuse a taken name in the rename itself, the name is looked
  // at just before.
  NameLook look;
  if (const Failure looked = directory().look(leaf(), look); looked != Failure::none) {
    return looked;
  }
  return look.kind != NameKind::missing ? Failure::exists
                                        : directory().rename_over(beside_.temporary, leaf());
}

OutputFile::Placement OutputFile::close_linked() {
  const Failure closed = files_.close(handle_);
  handle_ = no_handle;
  beside_.unnamed = false;
  if (succeeded(closed)) {
    return Placement::placed;
  }
  // A write that the file system reports only at the close: the name goes again, if it still
  // leads to ours.
  NameLook look;
  if (directory().look(leaf(), look) == Failure::none &&
      same_file(look.identity, beside_.identity)) {
    directory().remove(leaf());
  }
  return Placement::failed;
}

OutputFile::Placement OutputFile::give_up_placing() {
  const HeldInterrupts held = files_.hold_interrupts();
  remove_temporary(held);
  directory().set_undo(held, Undo::nothing, no_handle, {});
  return Placement::failed;
}

OutputFile::Placement OutputFile::replace_locked() {
  NameLook look;
  if (!succeeded(directory().look(leaf(), look))) {
    return give_up_placing();
  }
  if (look.kind == NameKind::missing) {
    // The picture went since it was looked at (another run is replacing it in steps of the
    // system's own, or it was removed): nothing is lost when ours takes the name.
    return take_free_name();
  }
  if (!is_the_replaced_picture(look)) {
    return give_up_placing();
  }
  // The lock that a run writing in place holds: the picture is not replaced while another run
  // writes into it, and one that waited for it finds the new file at the name.
  OpenedFile old;
  if (!succeeded(directory().open_existing(leaf(), Opening::file_itself, old))) {
    return give_up_placing();
  }
  if (files_.lock(old.handle, lock_wait_milliseconds) == Failure::busy) {
    files_.close(old.handle);
    return give_up_placing();
  }
  const Placement placement = replace_under_lock(old);
  if (old.handle != no_handle) {
    files_.close(old.handle);
  }
  return placement;
}

OutputFile::Placement OutputFile::replace_under_lock(OpenedFile& old) {
  const HeldInterrupts held = files_.hold_interrupts();
  // A last look that the name still is the locked picture: where the system replaces the
  // file in one step of its own, or cannot exchange names, nothing can be put back after.
  NameLook locked;
  Placement placement = Placement::again;
  if (directory().look(leaf(), locked) == Failure::none &&
      same_file(locked.identity, old.identity) && is_the_replaced_picture(locked)) {
    placement = beside_.unnamed ? name_and_exchange(held, old.handle)
                                : exchange_and_check(held, old.handle);
  }
  if (placement != Placement::again) {
    directory().set_undo(held, Undo::nothing, no_handle, {});
  }
  return placement;
}

OutputFile::Placement OutputFile::name_and_exchange(const HeldInterrupts& held, Handle& locked) {
  // The only moment a file without a name has one beside the picture: from here to the
  // exchange and the removal of the old picture, all with interrupts held.
  if (!succeeded(link_temporary(held))) {
    remove_temporary(held);
    return Placement::failed;
  }
  const Failure closed = files_.close(handle_);
  handle_ = no_handle;
  beside_.unnamed = false;
  if (!succeeded(closed)) {
    remove_temporary(held);
    return Placement::failed;
  }
  return exchange_and_check(held, locked);
}

OutputFile::Placement OutputFile::exchange_and_check(const HeldInterrupts& held, Handle& locked) {
  const Failure exchanged = directory().exchange(beside_.temporary, leaf());
  if (exchanged == Failure::unsupported) {
    return replace_by_the_system(held, locked);
  }
  if (!succeeded(exchanged)) {
    remove_temporary(held);
    return Placement::failed;
  }
  // Ours is at the name now: a run that waited for the lock finds it there. Given back before
  // the old picture is removed, so that the removal frees it at once.
  files_.close(locked);
  locked = no_handle;
  // What came out under the temporary name must still be a picture to replace; anything else
  // (a directory, a link, put there since the last look) goes back under its name, and only
  // our file is removed. An old picture that cannot be removed goes back too: the run
  // fails with it whole.
  NameLook out;
  if (directory().look(beside_.temporary, out) == Failure::none && is_the_replaced_picture(out) &&
      directory().remove(beside_.temporary) == Failure::none) {
    return Placement::placed;
  }
  if (directory().exchange(beside_.temporary, leaf()) == Failure::none) {
    remove_temporary(held);
  }
  return Placement::failed;
}

OutputFile::Placement OutputFile::replace_by_the_system(const HeldInterrupts& held,
                                                        Handle& locked) {
  // Another handle on the old picture would keep the replacement from putting ours at its
  // name, where the system renames only over a file nobody holds open: the lock is given
  // back just before.
  files_.close(locked);
  locked = no_handle;
  const Failure replaced = directory().replace_keeping_rights(beside_.temporary, leaf());
  if (replaced == Failure::none) {
    return Placement::placed;
  }
  if (replaced == Failure::exists) {
    // Another run's picture took the name while the system replaced the old one in its own
    // steps; ours is still whole beside it, and replaces that one in turn.
    return Placement::again;
  }
  const bool placed = succeeded(replaced == Failure::unsupported
                                    ? directory().rename_over(beside_.temporary, leaf())
                                    : replaced);
  if (!placed) {
    remove_temporary(held);
  }
  return placed ? Placement::placed : Placement::failed;
}

bool OutputFile::is_the_replaced_picture(const NameLook& look) const {
  // The picture that was checked, or one that another run saved under the name meanwhile:
  // the user's own file with one name, which the last run to finish replaces. Anything else
  // (a directory, a link, a file with other names or of another user, the map) stays.
  return look.kind == NameKind::regular && look.links == 1 && look.owned &&
         !same_file(look.identity, request_.map);
}

void OutputFile::empty_written(const std::string& name, Opening opening) {
  OpenedFile file;
  if (directory().open_existing(name, opening, file) == Failure::none) {
    if (file.identity == in_place_.written) {
      files_.truncate(file.handle);
    }
    files_.close(file.handle);
  }
}

void OutputFile::abandon() {
  switch (mode_) {
    case WriteMode::none:
      return;
    case WriteMode::replacing:
      drop_temporary();
      return;
    case WriteMode::created_in_place: {
      const HeldInterrupts held = files_.hold_interrupts();
      if (handle_ != no_handle) {
        files_.close(handle_);
      }
      if (directory().remove(in_place_.created) != Failure::none) {
        // A directory that keeps every name keeps this one: it is left empty.
        empty_written(in_place_.created, Opening::file_itself);
      }
      directory().set_undo(held, Undo::nothing, no_handle, {});
      break;
    }
    case WriteMode::existing_in_place:
      // Left empty rather than torn: a picture cut short must not pass for a whole one.
      if (handle_ != no_handle) {
        const HeldInterrupts held = files_.hold_interrupts();
        files_.truncate(handle_);
        directory().set_undo(held, Undo::nothing, no_handle, {});
        files_.close(handle_);
      } else {
        empty_written(leaf(), Opening::through_link);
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
