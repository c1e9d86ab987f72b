#include "platform/fake_file_system.h"

#include <utility>

namespace zonepix::platform {

void FakeFileSystem::fail(const std::string& operation, int nth, Failure failure) {
  failures_[{operation, nth}] = failure;
}

void FakeFileSystem::interrupt(const std::string& operation, int nth) {
  interrupts_.insert({operation, nth});
}

void FakeFileSystem::meddle(const std::string& operation, int nth,
                            std::function<void(FakeFileSystem&)> change) {
  changes_[{operation, nth}] = std::move(change);
}

void FakeFileSystem::settle() {
  if (pending_ && held_ == 0 && !ended) {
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

std::set<Handle> FakeFileSystem::open_handles() const {
  std::set<Handle> open;
  for (const auto& [handle, number] : handles_) {
    open.insert(handle);
  }
  return open;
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

Failure FakeFileSystem::begin(const std::string& operation) {
  if (ended) {
    return Failure::none;
  }
  steps.push_back(operation);
  const int nth = ++calls_[operation];
  if (auto change = changes_.find({operation, nth}); change != changes_.end()) {
    change->second(*this);
  }
  if (interrupts_.count({operation, nth}) != 0) {
    pending_ = true;
  }
  if (pending_ && held_ == 0) {
    deliver();
    throw Ended{};
  }
  auto failure = failures_.find({operation, nth});
  return failure == failures_.end() ? Failure::none : failure->second;
}

void FakeFileSystem::deliver() {
  // What the signal handler does, then the end of the process.
  steps.push_back("interrupted");
  if (undo_ == Undo::remove_file) {
    drop_name(undo_name_);
  } else if (undo_ == Undo::empty_file && handles_.count(undo_handle_) != 0) {
    files[handles_[undo_handle_]].bytes.clear();
  }
  ended = true;
  pending_ = false;
}

bool FakeFileSystem::exists(const std::string& name) const {
  return names.count(name) != 0 || symbolic_links.count(name) != 0;
}

void FakeFileSystem::drop_name(const std::string& name) {
  if (symbolic_links.erase(name) != 0) {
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
  const FakeFile& opened_file = files[number];
  file = {handle, {1, number}, opened_file.kind == NameKind::regular, opened_file.bytes.size()};
  return Failure::none;
}

Failure FakeFileSystem::open_directory(const std::string& name, std::string& leaf) {
  leaf = name;
  return begin("directory");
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
  if (file != nullptr) {
    const std::string& target = link ? symbolic_links.at(name) : name;
    look.leads_to_file = true;
    look.identity = {1, names.at(target)};
    look.links = file->links;
    look.owned = file->owned;
    look.read_only = file->read_only;
  }
  return Failure::none;
}

Failure FakeFileSystem::open_existing(const std::string& name, bool create_target,
                                      OpenedFile& file) {
  file = {};
  if (const Failure failure = begin("open"); failure != Failure::none || ended) {
    return failure;
  }
  auto link = symbolic_links.find(name);
  const std::string target = link != symbolic_links.end() ? link->second : name;
  if (names.count(target) == 0) {
    if (!create_target || link == symbolic_links.end()) {
      return Failure::other;
    }
    add_file(target, {});
  }
  const std::uint64_t number = names.at(target);
  if (files[number].kind == NameKind::directory) {
    return Failure::other;
  }
  if (files[number].read_only) {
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
  FakeFile created;
  created.metadata = kind == NewFile::private_temporary ? "private" : "default";
  return opened(add_file(name, std::move(created)), file);
}

Failure FakeFileSystem::keep_metadata(Handle from) {
  if (const Failure failure = begin("keep"); failure != Failure::none || ended) {
    return failure;
  }
  kept_ = files[handles_.at(from)].metadata;
  return Failure::none;
}

Failure FakeFileSystem::give_metadata(Handle to) {
  if (const Failure failure = begin("give"); failure != Failure::none || ended) {
    return failure;
  }
  files[handles_.at(to)].metadata = kept_;
  return Failure::none;
}

LockResult FakeFileSystem::try_lock(Handle /*file*/) {
  begin("lock");
  if (!locks_supported) {
    return LockResult::unsupported;
  }
  return lock_tries_++ < lock_busy_tries ? LockResult::busy : LockResult::locked;
}

void FakeFileSystem::wait_a_moment() {
  // Not recorded one by one: a long wait would fill the steps.
  if (!ended && (steps.empty() || steps.back() != "wait")) {
    steps.push_back("wait");
  }
}

Failure FakeFileSystem::truncate(Handle file) {
  if (const Failure failure = begin("truncate"); failure != Failure::none || ended) {
    return failure;
  }
  files[handles_.at(file)].bytes.clear();
  return Failure::none;
}

Failure FakeFileSystem::write(Handle file, std::span<ByteRange> ranges) {
  const Failure failure = begin("write");
  if (ended) {
    return failure;
  }
  // A failed write may have written some of its bytes: the first half of the first range.
  std::vector<std::uint8_t>& bytes = files[handles_.at(file)].bytes;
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
  const std::uint64_t number = names.at(from);
  names.erase(from);
  names[to] = number;
  return Failure::none;
}

Failure FakeFileSystem::exchange(const std::string& from, const std::string& to, bool& replaced) {
  replaced = false;
  if (const Failure failure = begin("exchange"); failure != Failure::none || ended) {
    return failure;
  }
  if (!exchange_supported) {
    return Failure::unsupported;
  }
  if (replaces_instead) {
    // The system's own replacement: the old file's metadata goes to the new one, and the old
    // file goes.
    const FakeFile* old = file_at(to);
    if (old == nullptr || old->kind != NameKind::regular || symbolic_links.count(to) != 0) {
      return Failure::other;
    }
    files[names.at(from)].metadata = old->metadata;
    drop_name(to);
    names[to] = names.at(from);
    names.erase(from);
    replaced = true;
    return Failure::none;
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
  if (!exists(from) || !exists(to)) {
    return Failure::other;
  }
  swap_entries(names);
  swap_entries(symbolic_links);
  return Failure::none;
}

Failure FakeFileSystem::rename_over(const std::string& from, const std::string& to) {
  if (const Failure failure = begin("rename-over"); failure != Failure::none || ended) {
    return failure;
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
  drop_name(name);
  return Failure::none;
}

void FakeFileSystem::hold_interrupts() {
  if (!ended) {
    steps.push_back("[");
  }
  ++held_;
}

void FakeFileSystem::release_interrupts() {
  --held_;
  if (!ended) {
    steps.push_back("]");
  }
}

void FakeFileSystem::set_undo(Undo undo, Handle file, const std::string& name) {
  if (ended) {
    return;
  }
  if (held_ == 0) {
    undo_set_unheld = true;
  }
  steps.push_back(undo == Undo::remove_file  ? "undo-remove"
                  : undo == Undo::empty_file ? "undo-empty"
                                             : "undo-none");
  undo_ = undo;
  undo_handle_ = file;
  undo_name_ = name;
}

}  // namespace zonepix::platform
