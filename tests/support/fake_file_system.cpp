#include "support/fake_file_system.h"

#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <utility>

namespace zonepix::platform {
namespace {

// An access list as the fake stores it in FileMetadata: the mode it sets, whether the owning
// group reads, and the named readers.
std::vector<char> list_bytes(const FakeAccessList& list, std::uint32_t mode) {
  std::string text = std::to_string(mode) + (list.owning_group_reads ? " 1" : " 0");
  for (const std::string& name : list.named_readers) {
    text += " " + name;
  }
  return {text.begin(), text.end()};
}

FakeAccessList list_of(const std::vector<char>& bytes, std::uint32_t& mode) {
  std::istringstream text(std::string(bytes.begin(), bytes.end()));
  FakeAccessList list;
  int group_reads = 0;
  text >> mode >> group_reads;
  list.owning_group_reads = group_reads != 0;
  for (std::string name; text >> name;) {
    list.named_readers.insert(name);
  }
  return list;
}

}  // namespace

std::set<std::string> FakeFile::readers() const {
  std::set<std::string> readers;
  if ((mode & 0400) != 0) {
    readers.insert("user:" + owner);
  }
  // With an access list, the group bits are its mask.
  const bool group_bits = (mode & 0040) != 0;
  if (group_bits && (!access_list || access_list->owning_group_reads)) {
    readers.insert("group:" + std::to_string(group));
  }
  if (group_bits && access_list) {
    readers.insert(access_list->named_readers.begin(), access_list->named_readers.end());
  }
  if ((mode & 0004) != 0) {
    readers.insert("others");
  }
  return readers;
}

void FakeFileSystem::fail(const std::string& operation, int nth, Failure failure) {
  failures_[{operation, nth}] = failure;
}

void FakeFileSystem::interrupt(const std::string& operation, int nth) {
  interrupts_.insert({operation, nth});
}

void FakeFileSystem::exhaust(const std::string& operation, int nth) {
  exhausted_.insert({operation, nth});
}

void FakeFileSystem::meddle(const std::string& operation, int nth,
                            std::function<void(FakeFileSystem&)> change) {
  changes_[{operation, nth}] = std::move(change);
}

void FakeFileSystem::settle() {
  observe();
  if (pending_ && !held_ && !ended) {
    deliver();
  }
}

std::string FakeFileSystem::steps_text() const {
  std::string text;
  for (const std::string& step : steps) {
    text += text.empty() ? step : " " + step;
  }
  return text;
}

int FakeFileSystem::calls(const std::string& operation) const {
  const auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

std::set<Handle> FakeFileSystem::open_handles() const {
  std::set<Handle> open;
  for (const auto& [handle, number] : handles_) {
    open.insert(handle);
  }
  return open;
}

void FakeFileSystem::observe() {
  for (const auto& [number, file] : files) {
    if (file.kind == NameKind::regular) {
      const std::set<std::string> now = file.readers();
      ever_readers[number].insert(now.begin(), now.end());
    }
  }
}

std::uint64_t FakeFileSystem::add_file(const std::string& name, FakeFile file) {
  const std::uint64_t number = next_file_++;
  file.links = 0;
  files[number] = std::move(file);
  add_name(name, number);
  return number;
}

void FakeFileSystem::add_name(const std::string& name, std::uint64_t number) {
  names[name] = number;
  ++files[number].links;
}

const FakeFile* FakeFileSystem::file_at(const std::string& name) const {
  auto link = symbolic_links.find(name);
  const std::string& target = link != symbolic_links.end() ? link->second : name;
  auto found = names.find(target);
  return found == names.end() ? nullptr : &files.at(found->second);
}

std::vector<std::string> FakeFileSystem::names_starting(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const auto& [name, number] : names) {
    if (name.rfind(prefix, 0) == 0) {
      found.push_back(name);
    }
  }
  for (const auto& [name, target] : symbolic_links) {
    if (name.rfind(prefix, 0) == 0) {
      found.push_back(name);
    }
  }
  return found;
}

std::set<std::string> FakeFileSystem::new_file_readers() const {
  FakeFile file;
  file.mode = fixed_mode != 0       ? fixed_mode
              : default_access_list ? default_access_mode & 0666
                                    : 0666 & ~umask;
  file.access_list = default_access_list;
  return file.readers();
}

Failure FakeFileSystem::begin(const std::string& operation) {
  if (ended) {
    return Failure::none;
  }
  observe();
  steps.push_back(operation);
  const int nth = ++calls_[operation];
  if (auto change = changes_.find({operation, nth}); change != changes_.end()) {
    change->second(*this);
  }
  if (interrupts_.count({operation, nth}) != 0) {
    pending_ = true;
  }
  if (pending_ && !held_) {
    deliver();
    throw Ended{};
  }
  if (exhausted_.count({operation, nth}) != 0) {
    throw std::bad_alloc();
  }
  if (unsupported.count(operation) != 0) {
    return Failure::unsupported;
  }
  auto failure = failures_.find({operation, nth});
  return failure == failures_.end() ? Failure::none : failure->second;
}

void FakeFileSystem::deliver() {
  // What the signal handler does, then the end of the process.
  steps.push_back("interrupted");
  if (undo_ == Undo::remove_file) {
    if (!append_only) {
      drop_name(undo_name_);
    }
  } else if (undo_ == Undo::empty_file && handles_.count(undo_handle_) != 0) {
    files[handles_[undo_handle_]].bytes.clear();
  }
  observe();
  ended = true;
  pending_ = false;
}

bool FakeFileSystem::exists(const std::string& name) const {
  return names.count(name) != 0 || symbolic_links.count(name) != 0;
}

void FakeFileSystem::drop_name(const std::string& name) {
  if (symbolic_links.erase(name) != 0) {
    planted_links.erase(name);
    return;
  }
  auto found = names.find(name);
  if (found == names.end()) {
    return;
  }
  --files[found->second].links;
  names.erase(found);
}

Failure FakeFileSystem::opened(std::uint64_t number, OpenedFile& file) {
  const Handle handle = next_handle_++;
  handles_[handle] = number;
  opened_for_writing.insert(number);
  const FakeFile& opened_file = files[number];
  file = {handle, {1, number}, opened_file.kind == NameKind::regular, opened_file.bytes.size()};
  return Failure::none;
}

FakeFile& FakeFileSystem::file_of(Handle handle) {
  return files[handles_.at(handle)];
}

// The fake's one directory, as open_directory gives it: each operation is the fake's own on its
// names, and its closing is a step of the run.
class FakeDirectory final : public Directory {
 public:
  explicit FakeDirectory(FakeFileSystem& fake) : fake_(fake) {}
  FakeDirectory(const FakeDirectory&) = delete;
  FakeDirectory& operator=(const FakeDirectory&) = delete;
  ~FakeDirectory() override { fake_.close_directory(); }

  std::uint64_t file_system_kind() override { return fake_.file_system_kind(); }
  Failure look(const std::string& name, NameLook& look) override { return fake_.look(name, look); }
  Failure link_target(const std::string& name, std::string& target) override {
    return fake_.link_target(name, target);
  }
  Failure open_existing(const std::string& name, Opening opening, OpenedFile& file) override {
    return fake_.open_existing(name, opening, file);
  }
  Failure create_new(const std::string& name, NewFile kind, OpenedFile& file) override {
    return fake_.create_new(name, kind, file);
  }
  Failure create_unnamed(NewFile kind, OpenedFile& file) override {
    return fake_.create_unnamed(kind, file);
  }
  Failure link_unnamed(Handle file, const std::string& name) override {
    return fake_.link_unnamed(file, name);
  }
  Failure rename_new(const std::string& from, const std::string& to) override {
    return fake_.rename_new(from, to);
  }
  Failure exchange(const std::string& from, const std::string& to) override {
    return fake_.exchange(from, to);
  }
  Failure replace_keeping_rights(const std::string& from, const std::string& to) override {
    return fake_.replace_keeping_rights(from, to);
  }
  Failure rename_over(const std::string& from, const std::string& to) override {
    return fake_.rename_over(from, to);
  }
  Failure remove(const std::string& name) override { return fake_.remove(name); }
  void set_undo(const HeldInterrupts& /*held*/, Undo undo, Handle file,
                const std::string& name) override {
    fake_.set_undo(undo, file, name);
  }

 private:
  FakeFileSystem& fake_;
};

Failure FakeFileSystem::open_directory(const std::string& name, OpenedDirectory& opened) {
  opened = {};
  if (const Failure failure = begin("directory"); failure != Failure::none) {
    return failure;
  }
  opened.directory = std::make_unique<FakeDirectory>(*this);
  opened.leaf = name;
  opened.look.append_only = append_only;
  opened.look.shared_sticky = shared_sticky;
  return Failure::none;
}

std::uint64_t FakeFileSystem::file_system_kind() {
  ++file_system_asked;
  return file_system;
}

void FakeFileSystem::close_directory() {
  if (!ended) {
    steps.push_back("closedir");
  }
}

Failure FakeFileSystem::look(const std::string& name, NameLook& look) {
  look = {};
  if (const Failure failure = begin("look"); failure != Failure::none || ended) {
    return failure;
  }
  const bool link = symbolic_links.count(name) != 0;
  const FakeFile* file = file_at(name);
  look.kind = link ? NameKind::link : file != nullptr ? file->kind : NameKind::missing;
  look.name_trusted =
      link ? planted_links.count(name) == 0 : file != nullptr && file->owner == "me";
  if (file != nullptr) {
    const std::string& target = link ? symbolic_links.at(name) : name;
    look.leads_to_file = true;
    look.identity = {1, names.at(target)};
    look.links = file->links;
    look.size = file->bytes.size();
    look.owned = file->owner == "me";
    look.read_only = file->read_only;
    look.mount_point = !link && file->mount_point;
  }
  return Failure::none;
}

Failure FakeFileSystem::link_target(const std::string& name, std::string& target) {
  if (const Failure failure = begin("link-target"); failure != Failure::none || ended) {
    return failure;
  }
  const auto link = symbolic_links.find(name);
  if (link == symbolic_links.end()) {
    return Failure::other;
  }
  target = link->second;
  return Failure::none;
}

Failure FakeFileSystem::open_existing(const std::string& name, Opening opening, OpenedFile& file) {
  file = {};
  if (opening == Opening::as_named) {
    note_wait();  // a pipe is waited for until it has a reader
  }
  if (const Failure failure = begin("open"); failure != Failure::none || ended) {
    return failure;
  }
  auto link = symbolic_links.find(name);
  if (link != symbolic_links.end() && opening == Opening::file_itself) {
    return Failure::other;  // a link that the open does not follow
  }
  const std::string target = link != symbolic_links.end() ? link->second : name;
  if (names.count(target) == 0) {
    return Failure::other;
  }
  const std::uint64_t number = names.at(target);
  if (files[number].kind == NameKind::directory) {
    return Failure::other;
  }
  if (files[number].read_only && !opens_read_only_files) {
    return Failure::refused;
  }
  return opened(number, file);
}

Failure FakeFileSystem::create_new(const std::string& name, NewFile kind, OpenedFile& file) {
  file = {};
  if (const Failure failure = begin("create"); failure != Failure::none || ended) {
    return failure;
  }
  if (directory_refuses) {
    return Failure::refused;
  }
  if (exists(name)) {
    return Failure::exists;
  }
  const std::uint64_t number = new_file(kind);
  add_name(name, number);
  return opened(number, file);
}

std::uint64_t FakeFileSystem::new_file(NewFile kind) {
  const std::uint32_t asked = kind == NewFile::private_temporary ? 0600 : 0666;
  FakeFile made;
  made.mode = default_access_list ? default_access_mode & asked : asked & ~umask;
  made.access_list = default_access_list;
  if (fixed_mode != 0) {
    made.mode = fixed_mode;
  }
  made.attributes = new_file_attributes;
  made.links = 0;
  const std::uint64_t number = next_file_++;
  files[number] = std::move(made);
  created.insert(number);
  return number;
}

Failure FakeFileSystem::create_unnamed(NewFile kind, OpenedFile& file) {
  file = {};
  // A system without such files has no such call either.
  if (!unnamed_supported) {
    return Failure::unsupported;
  }
  if (const Failure failure = begin("create-unnamed"); failure != Failure::none || ended) {
    return failure;
  }
  if (directory_refuses) {
    return Failure::refused;
  }
  return opened(new_file(kind), file);
}

Failure FakeFileSystem::link_unnamed(Handle file, const std::string& name) {
  if (const Failure failure = begin("link"); failure != Failure::none || ended) {
    return failure;
  }
  if (exists(name)) {
    return Failure::exists;
  }
  add_name(name, handles_.at(file));
  return Failure::none;
}

Failure FakeFileSystem::read_metadata(Handle file, FileMetadata& metadata) {
  metadata = {};
  if (const Failure failure = begin("read-metadata"); failure != Failure::none || ended) {
    return failure;
  }
  const FakeFile& read = file_of(file);
  metadata.has_group_and_mode = has_group_and_mode;
  if (has_group_and_mode) {
    metadata.group = read.group;
    metadata.mode = read.mode;
  }
  if (read.access_list) {
    metadata.has_access_list = true;
    metadata.access_list = list_bytes(*read.access_list, read.mode);
  }
  if (attributes_supported) {
    for (const auto& [name, value] : read.attributes) {
      metadata.attributes.push_back({name, {value.begin(), value.end()}});
    }
  }
  return Failure::none;
}

Failure FakeFileSystem::set_access_list(Handle file, const std::vector<char>* list) {
  if (const Failure failure = begin("set-acl"); failure != Failure::none || ended) {
    return failure;
  }
  FakeFile& given = file_of(file);
  if (list == nullptr) {
    given.access_list.reset();
    return Failure::none;
  }
  std::uint32_t mode = 0;
  given.access_list = list_of(*list, mode);
  if (fixed_mode == 0) {
    given.mode = mode;
  }
  return Failure::none;
}

Failure FakeFileSystem::set_group(Handle file, std::uint32_t group) {
  if (const Failure failure = begin("set-group"); failure != Failure::none || ended) {
    return failure;
  }
  file_of(file).group = group;
  return Failure::none;
}

Failure FakeFileSystem::set_mode(Handle file, std::uint32_t mode) {
  if (const Failure failure = begin("set-mode"); failure != Failure::none || ended) {
    return failure;
  }
  if (fixed_mode == 0) {
    file_of(file).mode = mode;
  }
  return Failure::none;
}

Failure FakeFileSystem::set_attribute(Handle file, const ExtendedAttribute& attribute) {
  if (const Failure failure = begin("set-attribute"); failure != Failure::none || ended) {
    return failure;
  }
  if (!attributes_supported) {
    return Failure::unsupported;
  }
  file_of(file).attributes[attribute.name] =
      std::string(attribute.value.begin(), attribute.value.end());
  return Failure::none;
}

Failure FakeFileSystem::lock(Handle file, int /*milliseconds*/) {
  note_wait();
  const Failure failure = begin("lock");
  if (!locks_supported || failure == Failure::unsupported) {
    return Failure::unsupported;
  }
  // Any other failure planned for the lock stands for another run holding it.
  if (lock_held_elsewhere || failure != Failure::none) {
    return Failure::busy;
  }
  if (!ended) {
    locked.insert(handles_.at(file));
  }
  return Failure::none;
}

Failure FakeFileSystem::truncate(Handle file) {
  if (const Failure failure = begin("truncate"); failure != Failure::none || ended) {
    return failure;
  }
  file_of(file).bytes.clear();
  return Failure::none;
}

Failure FakeFileSystem::write(Handle file, std::span<ByteRange> ranges) {
  note_wait();  // a pipe or a device at the picture's name takes its time
  const Failure failure = begin("write");
  if (ended) {
    return failure;
  }
  // A failed write may have written some of its bytes: the first half of the first range.
  std::vector<std::uint8_t>& bytes = file_of(file).bytes;
  for (const ByteRange& range : ranges) {
    const std::size_t size = failure == Failure::none ? range.size : range.size / 2;
    bytes.insert(bytes.end(), range.data, range.data + size);
    if (failure != Failure::none) {
      break;
    }
  }
  return failure;
}

Failure FakeFileSystem::close(Handle file) {
  const Failure failure = begin("close");
  if (!ended) {
    handles_.erase(file);  // closed even when the close fails
  }
  return failure;
}

Failure FakeFileSystem::rename_new(const std::string& from, const std::string& to) {
  if (const Failure failure = begin("rename-new"); failure != Failure::none || ended) {
    return failure;
  }
  if (exists(to)) {
    return Failure::exists;
  }
  if (append_only) {
    return Failure::refused;
  }
  const std::uint64_t number = names.at(from);
  names.erase(from);
  names[to] = number;
  return Failure::none;
}

Failure FakeFileSystem::exchange(const std::string& from, const std::string& to) {
  if (const Failure failure = begin("exchange"); failure != Failure::none || ended) {
    return failure;
  }
  if (!exchange_supported) {
    return Failure::unsupported;
  }
  if (!exists(from) || !exists(to)) {
    return Failure::other;
  }
  if (append_only) {
    return Failure::refused;
  }
  if (const FakeFile* there = file_at(to);
      there != nullptr && there->mount_point && symbolic_links.count(to) == 0) {
    return Failure::busy;
  }
  // Swaps whatever the two names are.
  auto swap_entries = [&](auto& table) {
    auto a = table.find(from);
    auto b = table.find(to);
    auto value_a = a != table.end() ? std::optional(a->second) : std::nullopt;
    auto value_b = b != table.end() ? std::optional(b->second) : std::nullopt;
    table.erase(from);
    table.erase(to);
    if (value_a) {
      table[to] = *value_a;
    }
    if (value_b) {
      table[from] = *value_b;
    }
  };
  swap_entries(names);
  swap_entries(symbolic_links);
  return Failure::none;
}

Failure FakeFileSystem::replace_keeping_rights(const std::string& from, const std::string& to) {
  if (const Failure failure = begin("replace"); failure != Failure::none || ended) {
    return failure;
  }
  if (!replaces_instead) {
    return Failure::unsupported;
  }
  // The system's own replacement: the old file's metadata goes to the new one, and the old
  // file goes.
  const FakeFile* old = file_at(to);
  if (old == nullptr || old->kind != NameKind::regular || symbolic_links.count(to) != 0) {
    return Failure::other;
  }
  FakeFile& replacing = files[names.at(from)];
  replacing.group = old->group;
  replacing.mode = old->mode;
  replacing.access_list = old->access_list;
  replacing.attributes = old->attributes;
  drop_name(to);
  names[to] = names.at(from);
  names.erase(from);
  return Failure::none;
}

Failure FakeFileSystem::rename_over(const std::string& from, const std::string& to) {
  if (const Failure failure = begin("rename-over"); failure != Failure::none || ended) {
    return failure;
  }
  if (append_only) {
    return Failure::refused;
  }
  if (const FakeFile* there = file_at(to); there != nullptr && there->mount_point) {
    return Failure::busy;
  }
  drop_name(to);
  names[to] = names.at(from);
  names.erase(from);
  return Failure::none;
}

Failure FakeFileSystem::remove(const std::string& name) {
  if (const Failure failure = begin("remove"); failure != Failure::none || ended) {
    return failure;
  }
  const FakeFile* file = symbolic_links.count(name) != 0 ? nullptr : file_at(name);
  if (!exists(name) || (file != nullptr && file->kind == NameKind::directory)) {
    return Failure::other;
  }
  if (append_only) {
    return Failure::refused;
  }
  drop_name(name);
  return Failure::none;
}

HeldInterrupts FakeFileSystem::hold_interrupts() {
  if (held_) {
    held_twice = true;
  }
  if (!ended) {
    steps.push_back("[");
  }
  held_ = true;
  return hold_made({});
}

void FakeFileSystem::end_hold(const InterruptState& /*before*/) noexcept {
  held_ = false;
  if (!ended) {
    steps.push_back("]");
  }
}

void FakeFileSystem::note_wait() {
  if (held_ && !ended) {
    waited_while_held = true;
  }
}

void FakeFileSystem::set_undo(Undo undo, Handle file, const std::string& name) {
  if (ended) {
    return;
  }
  if (!held_) {
    undo_set_unheld = true;
  }
  steps.push_back(undo == Undo::remove_file  ? "undo-remove"
                  : undo == Undo::empty_file ? "undo-empty"
                                             : "undo-none");
  undo_ = undo;
  undo_handle_ = file;
  undo_name_ = name;  // its own copy, as the systems keep one
}

}  // namespace zonepix::platform
