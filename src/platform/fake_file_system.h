// A directory held in memory behind the file operations of a save, for the tests: any call
// can be made to fail, and an interrupting signal can arrive at any call, so that every
// decision of OutputFile is reached without a real file system that fails on demand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace zonepix::platform {

struct FakeFile {
  NameKind kind = NameKind::regular;  // regular, directory or other
  std::vector<std::uint8_t> bytes;
  std::uint64_t links = 0;  // names that lead to it, counted by the fake
  bool owned = true;
  bool read_only = false;
  // What a user sees besides the bytes (permission bits, access control list, attributes).
  std::string metadata = "default";
};

class FakeFileSystem final : public FileSystem {
 public:
  // Thrown out of an operation at which an interrupting signal ended the "process", after the
  // fake undid what the signal handler undoes.
  struct Ended {};

  // The directory: names of files, and symbolic links (a name and the name it leads to).
  std::map<std::string, std::uint64_t> names;
  std::map<std::string, std::string> symbolic_links;
  std::map<std::uint64_t, FakeFile> files;

  // What the system does.
  bool directory_refuses = false;  // creating any file is refused
  bool exchange_supported = true;  // an exchange of two names (else: rename over)
  bool replaces_instead = false;   // an exchange replaces, carrying metadata (as on Windows)
  int lock_busy_tries = 0;         // tries that find the lock taken before it is had
  bool locks_supported = true;
  std::uint64_t random_start = 1;  // the first of the numbers for temporary names

  // The `nth` call (from 1) of `operation` fails with `failure`, or has an interrupt arrive as
  // it begins (a held one arrives when held interrupts are released).
  void fail(const std::string& operation, int nth, Failure failure);
  void interrupt(const std::string& operation, int nth);
  // Changes the directory as another program would, just before the `nth` call of `operation`.
  void meddle(const std::string& operation, int nth, std::function<void(FakeFileSystem&)> change);
  // Delivers an interrupt that was held until now, after the last call.
  void settle();

  // The operations called, in order, by name: "[" and "]" for holding and releasing
  // interrupts, "undo-remove", "undo-empty", "undo-none" for what an interrupt would undo.
  std::vector<std::string> steps;
  std::string steps_text() const;
  bool ended = false;
  bool undo_set_unheld = false;  // set_undo was called with interrupts not held
  std::set<Handle> open_handles() const;

  std::uint64_t add_file(const std::string& name, FakeFile file);
  void add_name(const std::string& name, std::uint64_t number);
  // The file a name leads to (through a link), or null.
  const FakeFile* file_at(const std::string& name) const;
  // Names that start with `prefix`.
  std::vector<std::string> names_starting(const std::string& prefix) const;

  Failure open_directory(const std::string& name, std::string& leaf) override;
  void close_directory() override;
  Failure look(const std::string& name, NameLook& look) override;
  Failure open_existing(const std::string& name, bool create_target, OpenedFile& file) override;
  Failure create_new(const std::string& name, NewFile kind, OpenedFile& file) override;
  Failure keep_metadata(Handle from) override;
  Failure give_metadata(Handle to) override;
  LockResult try_lock(Handle file) override;
  void wait_a_moment() override;
  Failure truncate(Handle file) override;
  Failure write(Handle file, std::span<ByteRange> ranges) override;
  Failure close(Handle file) override;
  Failure rename_new(const std::string& from, const std::string& to) override;
  Failure exchange(const std::string& from, const std::string& to, bool& replaced) override;
  Failure rename_over(const std::string& from, const std::string& to) override;
  Failure remove(const std::string& name) override;
  std::uint64_t process_number() override { return 42; }
  std::uint64_t random_number() override { return random_start++; }
  void hold_interrupts() override;
  void release_interrupts() override;
  void set_undo(Undo undo, Handle file, const std::string& name) override;

 private:
  // Records the call; gives the failure planned for it, and delivers an interrupt planned for
  // it (by throwing Ended). After the end, every call does nothing.
  Failure begin(const std::string& operation);
  void deliver();
  bool exists(const std::string& name) const;
  void drop_name(const std::string& name);
  Failure opened(std::uint64_t number, OpenedFile& file);

  std::map<std::string, int> calls_;
  std::map<std::pair<std::string, int>, Failure> failures_;
  std::set<std::pair<std::string, int>> interrupts_;
  std::map<std::pair<std::string, int>, std::function<void(FakeFileSystem&)>> changes_;
  bool pending_ = false;
  int held_ = 0;
  std::map<Handle, std::uint64_t> handles_;
  Handle next_handle_ = 3;
  std::uint64_t next_file_ = 100;
  std::string kept_;
  Undo undo_ = Undo::nothing;
  Handle undo_handle_ = no_handle;
  std::string undo_name_;
  int lock_tries_ = 0;
};

}  // namespace zonepix::platform
