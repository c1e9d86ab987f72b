// A directory held in memory behind the file operations of a save, for the tests: any call
// can be made to fail, and an interrupting signal can arrive at any call, so that every
// decision of OutputFile is reached without a real file system that fails on demand. It keeps
// what a user would see: the names, and behind each the bytes, owner, group, permission bits,
// access list and attributes of the file, and who could open each file at any moment.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/save/file_system.h"

namespace zonepix::platform {

// An access control list, as far as reading goes: whether the owning group's own entry and
// which named users and groups ("user:bob", "group:200") may read, through the mask (the
// group bits of the file's mode).
struct FakeAccessList {
  bool owning_group_reads = false;
  std::set<std::string> named_readers;
  bool operator==(const FakeAccessList&) const = default;
};

struct FakeFile {
  NameKind kind = NameKind::regular;  // regular, directory or other
  std::vector<std::uint8_t> bytes;
  std::uint64_t links = 0;  // names that lead to it, counted by the fake
  std::string owner = "me";
  std::uint32_t group = 100;
  std::uint32_t mode = 0644;
  std::optional<FakeAccessList> access_list;
  std::map<std::string, std::string> attributes;
  bool read_only = false;
  bool mount_point = false;
  // Who may open it to read: "user:<owner>", "group:<number>", "others" and the list's names.
  std::set<std::string> readers() const;
};

class FakeFileSystem final : public FileSystem {
 public:
  // Thrown out of an operation at which an interrupting signal ended the "process", after the
  // fake undid what the signal handler undoes.
  struct Ended {};

  // The directory: names of files, and symbolic links (a name and the name it leads to).
  std::map<std::string, std::uint64_t> names;
  std::map<std::string, std::string> symbolic_links;
  std::set<std::string> planted_links;  // links of another user
  std::map<std::uint64_t, FakeFile> files;

  // What the system does.
  bool directory_refuses = false;  // creating any file is refused
  bool append_only = false;        // the directory keeps every name it has
  bool shared_sticky = false;      // a sticky directory that everyone may write
  std::uint64_t file_system = 0;   // the directory's kind of file system
  int file_system_asked = 0;       // how often it was asked for
  bool unnamed_supported = false;  // files made without a name (else: `unsupported`)
  bool exchange_supported = true;  // an exchange of two names (else: rename over)
  bool replaces_instead = false;   // a replacement that carries metadata (as on Windows)
  bool has_group_and_mode = true;  // files show a group and permission bits
  bool attributes_supported = true;
  std::uint32_t umask = 022;
  std::uint32_t fixed_mode = 0;  // every file shows this mode, which nothing changes (0: none)
  std::optional<FakeAccessList> default_access_list;  // of the directory, with its mode
  std::uint32_t default_access_mode = 0664;
  bool lock_held_elsewhere = false;  // another run holds every lock for longer than the wait
  bool locks_supported = true;
  bool opens_read_only_files = false;  // the user may open any file for writing (root)
  std::map<std::string, std::string> new_file_attributes;  // what every new file gets
  std::set<std::string> unsupported;  // operations that always answer `unsupported`
  std::uint64_t random_start = 1;     // the first of the numbers for temporary names

  // The `nth` call (from 1) of `operation` fails with `failure`, or has an interrupt arrive as
  // it begins (a held one arrives when held interrupts are released), or runs out of memory.
  void fail(const std::string& operation, int nth, Failure failure);
  void interrupt(const std::string& operation, int nth);
  void exhaust(const std::string& operation, int nth);
  // Changes the directory as another program would, just before the `nth` call of `operation`.
  void meddle(const std::string& operation, int nth, std::function<void(FakeFileSystem&)> change);
  // Delivers an interrupt that was held until now, after the last call.
  void settle();

  // The operations called, in order, by name: "[" and "]" for holding and releasing
  // interrupts, "undo-remove", "undo-empty", "undo-none" for what an interrupt would undo.
  std::vector<std::string> steps;
  std::string steps_text() const;
  int calls(const std::string& operation) const;
  bool ended = false;
  // set_undo was given a hold that holds nothing (one moved from, or another file system's)
  bool undo_set_unheld = false;
  bool held_twice = false;  // interrupts were held while already held
  // An operation that may wait (a lock, an open that waits for a pipe's reader, a write) was
  // called with interrupts held, which would keep an interrupt waiting as long.
  bool waited_while_held = false;
  std::set<Handle> open_handles() const;
  // Everyone who could open each file (by its number) to read at some moment of the run.
  std::map<std::uint64_t, std::set<std::string>> ever_readers;
  std::set<std::uint64_t> created;             // the files that the run created
  std::set<std::uint64_t> opened_for_writing;  // the files that the run opened or created
  std::set<std::uint64_t> locked;              // the files that the run locked
  // Records who may read each file now; every operation does it as it begins.
  void observe();

  std::uint64_t add_file(const std::string& name, FakeFile file);
  void add_name(const std::string& name, std::uint64_t number);
  // The file a name leads to (through a link), or null.
  const FakeFile* file_at(const std::string& name) const;
  // Names that start with `prefix`.
  std::vector<std::string> names_starting(const std::string& prefix) const;
  // What a new file made by a user of this directory gets: its readers.
  std::set<std::string> new_file_readers() const;

  Failure open_directory(const std::string& name, OpenedDirectory& opened) override;
  Failure read_metadata(Handle file, FileMetadata& metadata) override;
  Failure set_access_list(Handle file, const std::vector<char>* list) override;
  Failure set_group(Handle file, std::uint32_t group) override;
  Failure set_mode(Handle file, std::uint32_t mode) override;
  Failure set_attribute(Handle file, const ExtendedAttribute& attribute) override;
  Failure lock(Handle file, int milliseconds) override;
  Failure truncate(Handle file) override;
  Failure write(Handle file, std::span<ByteRange> ranges) override;
  Failure close(Handle file) override;
  std::uint64_t process_number() override { return 42; }
  std::uint64_t random_number() override { return random_start++; }
  HeldInterrupts hold_interrupts() override;

 private:
  void end_hold(const InterruptState& before) noexcept override;

  // The directory's operations, which the directory that open_directory gives makes on the
  // names above.
  friend class FakeDirectory;
  void close_directory();
  std::uint64_t file_system_kind();
  Failure look(const std::string& name, NameLook& look);
  Failure link_target(const std::string& name, std::string& target);
  Failure open_existing(const std::string& name, Opening opening, OpenedFile& file);
  Failure create_new(const std::string& name, NewFile kind, OpenedFile& file);
  Failure create_unnamed(NewFile kind, OpenedFile& file);
  Failure link_unnamed(Handle file, const std::string& name);
  Failure rename_new(const std::string& from, const std::string& to);
  Failure exchange(const std::string& from, const std::string& to);
  Failure replace_keeping_rights(const std::string& from, const std::string& to);
  Failure rename_over(const std::string& from, const std::string& to);
  Failure remove(const std::string& name);
  void set_undo(Undo undo, Handle file, const std::string& name);
  // Notes an operation that may wait, called while interrupts are held.
  void note_wait();

  // Records the call; gives the failure planned for it, and delivers an interrupt planned for
  // it (by throwing Ended). After the end, every call does nothing.
  Failure begin(const std::string& operation);
  void deliver();
  bool exists(const std::string& name) const;
  void drop_name(const std::string& name);
  Failure opened(std::uint64_t number, OpenedFile& file);
  // A new file, as a user of this directory makes it, with no name yet.
  std::uint64_t new_file(NewFile kind);
  FakeFile& file_of(Handle handle);

  std::map<std::string, int> calls_;
  std::map<std::pair<std::string, int>, Failure> failures_;
  std::set<std::pair<std::string, int>> interrupts_;
  std::set<std::pair<std::string, int>> exhausted_;
  std::map<std::pair<std::string, int>, std::function<void(FakeFileSystem&)>> changes_;
  bool pending_ = false;
  bool held_ = false;
  std::map<Handle, std::uint64_t> handles_;
  Handle next_handle_ = 3;
  std::uint64_t next_file_ = 100;
  Undo undo_ = Undo::nothing;
  Handle undo_handle_ = no_handle;
  std::string undo_name_;
};

}  // namespace zonepix::platform
