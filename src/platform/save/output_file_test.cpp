#include "platform/save/output_file.h"

#include <functional>
#include <new>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_file_system.h"

namespace zonepix::platform {
namespace {

const std::vector<std::uint8_t> old_bytes(40, 0xA5);
const std::vector<std::uint8_t> map_bytes(30, 0x11);
const std::vector<std::uint8_t> other_bytes(7, 0x77);
// The new picture, written in two calls as a header and rows would be.
const std::vector<std::uint8_t> new_head = {'B', 'M', 1, 2, 3, 4};
const std::vector<std::uint8_t> new_rows(64, 0x3C);
std::vector<std::uint8_t> new_picture() {
  std::vector<std::uint8_t> bytes = new_head;
  bytes.insert(bytes.end(), new_rows.begin(), new_rows.end());
  return bytes;
}

FakeFile file_with(NameKind kind, const std::vector<std::uint8_t>& bytes) {
  FakeFile file;
  file.kind = kind;
  file.bytes = bytes;
  return file;
}

// The old picture: readable by its owner and its group 200 only, with an attribute.
FakeFile old_picture() {
  FakeFile old = file_with(NameKind::regular, old_bytes);
  old.group = 200;
  old.mode = 0640;
  old.attributes["user.origin"] = "field survey";
  return old;
}

// What is under the picture's name before a run.
enum class Kind {
  none,           // no picture yet
  own,            // the user's own picture, one name
  own_with_list,  // the same with an access list: not its group, but the group 300
  link,           // a symbolic link to the user's picture
  dangling_link,  // a symbolic link that leads nowhere
  two_names,      // a picture with a second name
  others,         // another user's picture
  device,         // not a regular file
  read_only,      // a picture nobody may write
  directory,      // a directory
  the_map,        // the map file itself
  mount_point,    // the user's picture, with a file system mounted on its name
};

bool has_old(Kind kind) {
  return kind != Kind::none && kind != Kind::dangling_link && kind != Kind::directory &&
         kind != Kind::the_map;
}

void set_up(FakeFileSystem& fake, Kind kind, FileIdentity& map) {
  map = {1, fake.add_file("town.MAP", file_with(NameKind::regular, map_bytes))};
  FakeFile old = old_picture();
  switch (kind) {
    case Kind::none:
      break;
    case Kind::own:
      fake.add_file("town.BMP", old);
      break;
    case Kind::own_with_list:
      old.access_list = FakeAccessList{false, {"group:300"}};
      fake.add_file("town.BMP", old);
      break;
    case Kind::link:
      fake.add_file("target.BMP", old);
      fake.symbolic_links["town.BMP"] = "target.BMP";
      break;
    case Kind::dangling_link:
      fake.symbolic_links["town.BMP"] = "target.BMP";
      break;
    case Kind::two_names:
      fake.add_name("other.BMP", fake.add_file("town.BMP", old));
      break;
    case Kind::others:
      old.owner = "bob";
      fake.add_file("town.BMP", old);
      break;
    case Kind::device:
      old.kind = NameKind::other;
      old.bytes.clear();
      fake.add_file("town.BMP", old);
      break;
    case Kind::read_only:
      old.read_only = true;
      fake.add_file("town.BMP", old);
      break;
    case Kind::directory:
      fake.add_file("town.BMP", file_with(NameKind::directory, {}));
      break;
    case Kind::the_map:
      fake.add_name("town.BMP", map.file);
      break;
    case Kind::mount_point:
      old.mount_point = true;
      fake.add_file("town.BMP", old);
      break;
  }
}

// How a save through the fake went.
struct Outcome {
  CreateStatus created = CreateStatus::cannot_open;
  WriteMode mode = WriteMode::none;
  bool written = false;
  bool finished = false;
  bool ended = false;
  bool threw = false;  // an exception other than the fake's end left the save
};

Outcome save(FakeFileSystem& fake, const FileIdentity& map) {
  Outcome outcome;
  try {
    OutputFile file(fake);
    outcome.created = file.create("town.BMP", map);
    outcome.mode = file.mode();
    fake.settle();
    if (outcome.created == CreateStatus::created) {
      std::vector<ByteRange> head = {{new_head.data(), new_head.size()}};
      std::vector<ByteRange> rows = {{new_rows.data(), 32}, {new_rows.data() + 32, 32}};
      outcome.written = file.write(head) && file.write(rows);
      fake.settle();
      if (outcome.written) {
        outcome.finished = file.finish();
        fake.settle();
      }
    }
  } catch (const FakeFileSystem::Ended&) {
  } catch (const std::bad_alloc&) {
    outcome.threw = true;
  }
  fake.settle();
  outcome.ended = fake.ended;
  return outcome;
}

// What is under the picture's name afterwards.
enum class After { missing, old, fresh, empty, other };

After after(const FakeFileSystem& fake) {
  const FakeFile* file = fake.file_at("town.BMP");
  if (file == nullptr) {
    return After::missing;
  }
  if (file->kind == NameKind::directory) {
    return After::other;
  }
  if (file->bytes == new_picture()) {
    return After::fresh;
  }
  if (file->bytes == old_bytes) {
    return After::old;
  }
  return file->bytes.empty() ? After::empty : After::other;
}

// What a user sees of a file besides its bytes.
struct Shown {
  std::string owner;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
  std::optional<FakeAccessList> access_list;
  std::map<std::string, std::string> attributes;
  bool operator==(const Shown&) const = default;
};
Shown shown(const FakeFile& file) {
  return {file.owner, file.group, file.mode, file.access_list, file.attributes};
}

// What the picture must show after the run, where it is whole: the old picture's metadata, or
// where there was none, what the directory gives a new file.
struct Expected {
  Shown metadata;
  std::set<std::string> readers;  // who may ever read it, the temporary file included
  std::uint64_t old_file = 0;     // the old picture's number, or 0
  std::uint64_t map_file = 0;
};

Expected expected_of(const FakeFileSystem& fake, Kind kind) {
  Expected expected;
  expected.map_file = fake.names.at("town.MAP");
  if (has_old(kind)) {
    const FakeFile* old = fake.file_at("town.BMP");
    expected.metadata = shown(*old);
    expected.readers = old->readers();
    const std::string& target = kind == Kind::link ? "target.BMP" : "town.BMP";
    expected.old_file = fake.names.at(target);
  } else {
    FakeFile fresh;
    fresh.mode = fake.fixed_mode != 0       ? fake.fixed_mode
                 : fake.default_access_list ? fake.default_access_mode & 0666
                                            : 0666 & ~fake.umask;
    fresh.access_list = fake.default_access_list;
    expected.metadata = shown(fresh);
    expected.readers = fake.new_file_readers();
  }
  return expected;
}

// What every run leaves, whatever happened: no temporary file, no open file, undo changed
// only with interrupts held, nothing that waits while they are, a link still a link, two names
// still one file, the map as it was, no exception out of the save, and nobody who could ever
// read the old picture's bytes, or ours, beyond those who could read the old picture.
void expect_nothing_left(const FakeFileSystem& fake, Kind kind, const Outcome& outcome,
                         const Expected& expected) {
  EXPECT_FALSE(outcome.threw);
  EXPECT_EQ(fake.names_starting(".zonepix-"), std::vector<std::string>{});
  if (!outcome.ended) {
    EXPECT_EQ(fake.open_handles().size(), 0u);
  }
  EXPECT_FALSE(fake.undo_set_unheld);
  EXPECT_FALSE(fake.held_twice);
  EXPECT_FALSE(fake.waited_while_held);
  // Nothing here asked which file system holds the directory, which some make wait.
  EXPECT_EQ(fake.file_system_asked, 0);
  if (kind == Kind::link || kind == Kind::dangling_link) {
    EXPECT_EQ(fake.symbolic_links.count("town.BMP"), 1u);
  }
  if (kind == Kind::two_names && fake.names.count("town.BMP") != 0) {
    EXPECT_EQ(fake.names.at("town.BMP"), fake.names.at("other.BMP"));
  }
  // The map keeps its bytes and a name, and is not even opened for writing where the name led
  // to it from the start. Nor is a pipe or device that the run did not find at the name.
  EXPECT_EQ(fake.files.at(expected.map_file).bytes, map_bytes);
  EXPECT_GE(fake.files.at(expected.map_file).links, 1u);
  if (kind == Kind::the_map) {
    EXPECT_EQ(fake.opened_for_writing.count(expected.map_file), 0u);
  }
  EXPECT_EQ(fake.locked.count(expected.map_file), 0u) << "the map was locked";
  for (const std::uint64_t number : fake.opened_for_writing) {
    if (kind != Kind::device) {
      EXPECT_NE(fake.files.at(number).kind, NameKind::other) << "a pipe was opened for writing";
    }
  }
  for (const auto& [number, readers] : fake.ever_readers) {
    if (fake.created.count(number) != 0 || number == expected.old_file) {
      for (const std::string& reader : readers) {
        EXPECT_EQ(expected.readers.count(reader), 1u) << reader << " could read file " << number;
      }
    }
  }
}

// The metadata of a whole picture at the name after the run.
void expect_metadata(const FakeFileSystem& fake, const Expected& expected) {
  const After picture = after(fake);
  if (picture == After::fresh || picture == After::old) {
    EXPECT_EQ(shown(*fake.file_at("town.BMP")), expected.metadata);
  }
}

enum class Result { saved, cannot_open, cannot_write, is_the_map, write_failed, interrupted };

Result result_of(const Outcome& outcome) {
  if (outcome.ended) {
    return Result::interrupted;
  }
  switch (outcome.created) {
    case CreateStatus::created:
      return outcome.finished ? Result::saved : Result::write_failed;
    case CreateStatus::cannot_open:
    case CreateStatus::declined:  // not asked for in this table
      return Result::cannot_open;
    case CreateStatus::cannot_write:
      return Result::cannot_write;
    case CreateStatus::is_the_map:
      return Result::is_the_map;
  }
  return Result::cannot_open;
}

using System = std::function<void(FakeFileSystem&)>;
const System as_it_is = [](FakeFileSystem&) {};
const System without_names = [](FakeFileSystem& fake) { fake.unnamed_supported = true; };
System failing(const char* operation, int nth, Failure failure) {
  return [=](FakeFileSystem& fake) { fake.fail(operation, nth, failure); };
}
System interrupted_at(const char* operation, int nth) {
  return [=](FakeFileSystem& fake) { fake.interrupt(operation, nth); };
}
System both(const System& first, const System& second) {
  return [=](FakeFileSystem& fake) {
    first(fake);
    second(fake);
  };
}
// Another program puts `file` at the picture's name just before the `nth` call of
// `operation`.
System put_at_name(const char* operation, int nth,
                   const std::function<void(FakeFileSystem&)>& put) {
  return [=](FakeFileSystem& fake) {
    fake.meddle(operation, nth, [put](FakeFileSystem& f) {
      f.names.erase("town.BMP");
      f.symbolic_links.erase("town.BMP");
      put(f);
    });
  };
}
void another_picture(FakeFileSystem& fake) {
  fake.add_file("town.BMP", old_picture());
  fake.files[fake.names.at("town.BMP")].bytes = other_bytes;
}
// Another picture, moved to elsewhere.BMP, with a link to it at the picture's name.
void a_link_to_another_picture(FakeFileSystem& fake) {
  another_picture(fake);
  fake.names["elsewhere.BMP"] = fake.names.at("town.BMP");
  fake.names.erase("town.BMP");
  fake.symbolic_links["town.BMP"] = "elsewhere.BMP";
}
// Another run's new picture, with what every new file gets.
void another_new_picture(FakeFileSystem& fake) {
  fake.add_file("town.BMP", file_with(NameKind::regular, other_bytes));
}
void a_directory(FakeFileSystem& fake) {
  fake.add_file("town.BMP", file_with(NameKind::directory, {}));
}

// The situations: a kind of picture, what the system does or fails (and where an interrupt
// arrives), and what comes of it: how the run ends, what is under the name, and how it was
// written. The outcome checks of expect_nothing_left and expect_metadata hold for every one.
struct Situation {
  const char* what;
  Kind kind;
  System system;
  Result result;
  After picture;
  WriteMode mode;  // as the run chose, once the picture was opened
};

// Runs each situation, with or without files that have no name, and checks its outcome.
void expect_situations(std::span<const Situation> situations, bool unnamed) {
  for (const Situation& s : situations) {
    SCOPED_TRACE(s.what);
    FakeFileSystem fake;
    fake.unnamed_supported = unnamed;
    FileIdentity map;
    set_up(fake, s.kind, map);
    s.system(fake);
    const Expected expected = expected_of(fake, s.kind);
    const Outcome outcome = save(fake, map);
    EXPECT_EQ(result_of(outcome), s.result);
    EXPECT_EQ(after(fake), s.picture);
    EXPECT_EQ(outcome.mode, s.mode);
    expect_metadata(fake, expected);
    expect_nothing_left(fake, s.kind, outcome, expected);
  }
}

TEST(OutputFileTest, EverySituationComesToItsOutcome) {
  const auto with = [](auto change) { return System(change); };
  const WriteMode replacing = WriteMode::replacing;
  const WriteMode in_place = WriteMode::existing_in_place;
  const WriteMode created_in_place = WriteMode::created_in_place;
  const WriteMode none = WriteMode::none;
  const Situation situations[] = {
      // Each kind of picture, nothing failing.
      {"a new picture", Kind::none, as_it_is, Result::saved, After::fresh, replacing},
      {"the user's own picture", Kind::own, as_it_is, Result::saved, After::fresh, replacing},
      {"a picture with an access list", Kind::own_with_list, as_it_is, Result::saved, After::fresh,
       replacing},
      {"a symbolic link", Kind::link, as_it_is, Result::saved, After::fresh, in_place},
      {"a link that leads nowhere", Kind::dangling_link, as_it_is, Result::saved, After::fresh,
       created_in_place},
      {"a picture with two names", Kind::two_names, as_it_is, Result::saved, After::fresh,
       in_place},
      {"an empty picture with two names that another run fills while this one waits for the lock",
       Kind::two_names, with([](FakeFileSystem& fake) {
         fake.files[fake.names.at("town.BMP")].bytes.clear();
         fake.meddle("lock", 1, [](FakeFileSystem& f) {
           f.files[f.names.at("town.BMP")].bytes = other_bytes;
         });
       }),
       Result::saved, After::fresh, in_place},
      {"another user's picture", Kind::others, as_it_is, Result::saved, After::fresh, in_place},
      {"a device", Kind::device, as_it_is, Result::saved, After::fresh, WriteMode::other_in_place},
      {"a read-only picture", Kind::read_only, as_it_is, Result::cannot_open, After::old, none},
      {"a read-only picture, for a user who may write it all the same", Kind::read_only,
       with([](FakeFileSystem& fake) { fake.opens_read_only_files = true; }), Result::cannot_open,
       After::old, none},
      {"a directory", Kind::directory, as_it_is, Result::cannot_open, After::other, none},
      {"the map", Kind::the_map, as_it_is, Result::is_the_map, After::other, none},
      {"a mount point", Kind::mount_point, as_it_is, Result::saved, After::fresh, in_place},
      // The directory.
      {"a directory that refuses new files", Kind::own,
       with([](FakeFileSystem& fake) { fake.directory_refuses = true; }), Result::saved,
       After::fresh, in_place},
      {"a directory that refuses new files, no picture", Kind::none,
       with([](FakeFileSystem& fake) { fake.directory_refuses = true; }), Result::cannot_open,
       After::missing, none},
      {"a directory that refuses only the temporary file", Kind::none,
       failing("create", 1, Failure::refused), Result::saved, After::fresh, created_in_place},
      {"an append-only directory", Kind::own,
       with([](FakeFileSystem& fake) { fake.append_only = true; }), Result::saved, After::fresh,
       in_place},
      {"an append-only directory, no picture", Kind::none,
       with([](FakeFileSystem& fake) { fake.append_only = true; }), Result::saved, After::fresh,
       created_in_place},
      {"an append-only directory, a write fails, no picture", Kind::none,
       both(with([](FakeFileSystem& fake) { fake.append_only = true; }),
            failing("write", 2, Failure::other)),
       Result::write_failed, After::empty, created_in_place},
      {"another user's link in a shared sticky directory", Kind::link,
       with([](FakeFileSystem& fake) {
         fake.shared_sticky = true;
         fake.planted_links.insert("town.BMP");
       }),
       Result::cannot_open, After::old, none},
      {"the user's own link in a shared sticky directory", Kind::link,
       with([](FakeFileSystem& fake) { fake.shared_sticky = true; }), Result::saved, After::fresh,
       in_place},
      {"another user's picture in a shared sticky directory", Kind::others,
       with([](FakeFileSystem& fake) { fake.shared_sticky = true; }), Result::cannot_open,
       After::old, none},
      {"another user's device in a shared sticky directory", Kind::device,
       with([](FakeFileSystem& fake) {
         fake.shared_sticky = true;
         fake.files[fake.names.at("town.BMP")].owner = "bob";
       }),
       Result::cannot_open, After::empty, none},
      {"the user's own device in a shared sticky directory", Kind::device,
       with([](FakeFileSystem& fake) { fake.shared_sticky = true; }), Result::saved, After::fresh,
       WriteMode::other_in_place},
      {"a picture with two names in a shared sticky directory", Kind::two_names,
       with([](FakeFileSystem& fake) { fake.shared_sticky = true; }), Result::cannot_open,
       After::old, none},
      {"the user's own picture in a shared sticky directory", Kind::own,
       with([](FakeFileSystem& fake) { fake.shared_sticky = true; }), Result::saved, After::fresh,
       replacing},
      // The temporary file.
      {"no room for the temporary file", Kind::own, failing("create", 1, Failure::no_room),
       Result::cannot_write, After::old, none},
      {"no descriptor for the temporary file", Kind::own, failing("create", 1, Failure::other),
       Result::cannot_open, After::old, none},
      {"the first temporary name taken", Kind::own, failing("create", 1, Failure::exists),
       Result::saved, After::fresh, replacing},
      {"every temporary name taken", Kind::own, with([](FakeFileSystem& fake) {
         for (int nth = 1; nth <= temporary_name_tries; ++nth) {
           fake.fail("create", nth, Failure::exists);
         }
       }),
       Result::cannot_open, After::old, none},
      // The old picture's metadata.
      {"metadata that may not be read", Kind::own, failing("read-metadata", 1, Failure::refused),
       Result::saved, After::fresh, in_place},
      {"no memory to read the metadata", Kind::own, failing("read-metadata", 1, Failure::no_room),
       Result::cannot_write, After::old, none},
      {"memory that runs out while the metadata is read", Kind::own,
       with([](FakeFileSystem& fake) { fake.exhaust("read-metadata", 1); }), Result::cannot_write,
       After::old, none},
      {"an I/O error reading the metadata", Kind::own, failing("read-metadata", 1, Failure::other),
       Result::cannot_open, After::old, none},
      {"no room for an attribute", Kind::own, failing("set-attribute", 1, Failure::no_room),
       Result::cannot_write, After::old, none},
      {"a quota reached by the group", Kind::own, failing("set-group", 1, Failure::no_room),
       Result::cannot_write, After::old, none},
      {"no room for the access list", Kind::own_with_list, failing("set-acl", 1, Failure::no_room),
       Result::cannot_write, After::old, none},
      {"no memory for the bits", Kind::own, failing("set-mode", 1, Failure::no_room),
       Result::cannot_write, After::old, none},
      {"an attribute that may not be given", Kind::own,
       failing("set-attribute", 1, Failure::refused), Result::saved, After::fresh, in_place},
      {"a group that may not be given", Kind::own, failing("set-group", 1, Failure::refused),
       Result::saved, After::fresh, in_place},
      {"an access list the file system does not keep", Kind::own_with_list,
       failing("set-acl", 1, Failure::unsupported), Result::saved, After::fresh, in_place},
      {"a label every new file has already, which may not be set", Kind::own,
       with([](FakeFileSystem& fake) {
         FakeFile& old = fake.files[fake.names.at("town.BMP")];
         old.attributes = {{"security.label", "pictures"}};
         fake.new_file_attributes = old.attributes;
         fake.fail("set-attribute", 1, Failure::refused);
       }),
       Result::saved, After::fresh, replacing},
      {"bits that may not be given", Kind::own, failing("set-mode", 1, Failure::refused),
       Result::saved, After::fresh, in_place},
      {"the directory's default list names another user", Kind::own, with([](FakeFileSystem& fake) {
         fake.default_access_list = FakeAccessList{true, {"user:bob"}};
       }),
       Result::saved, After::fresh, replacing},
      {"the directory's default list and a picture with its own list", Kind::own_with_list,
       with([](FakeFileSystem& fake) {
         fake.default_access_list = FakeAccessList{true, {"user:bob"}};
       }),
       Result::saved, After::fresh, replacing},
      {"the directory's default list, no picture", Kind::none, with([](FakeFileSystem& fake) {
         fake.default_access_list = FakeAccessList{true, {"user:bob"}};
       }),
       Result::saved, After::fresh, replacing},
      {"bits that cannot change, as the old picture's", Kind::own, with([](FakeFileSystem& fake) {
         fake.fixed_mode = 0700;
         fake.files[fake.names.at("town.BMP")].mode = 0700;
         fake.files[fake.names.at("town.BMP")].group = 100;
         fake.files[fake.names.at("town.BMP")].attributes.clear();
         fake.attributes_supported = false;
         fake.unsupported = {"set-mode", "set-group", "set-acl", "set-attribute"};
       }),
       Result::saved, After::fresh, replacing},
      {"the system replaces the file itself and keeps no bits", Kind::own,
       with([](FakeFileSystem& fake) {
         fake.exchange_supported = false;
         fake.replaces_instead = true;
         fake.has_group_and_mode = false;
         fake.attributes_supported = false;
       }),
       Result::saved, After::fresh, replacing},
      // Writing and putting in place.
      {"a write fails", Kind::own, failing("write", 2, Failure::no_room), Result::write_failed,
       After::old, replacing},
      {"a write fails, no picture", Kind::none, failing("write", 2, Failure::other),
       Result::write_failed, After::missing, replacing},
      {"a write fails through a link", Kind::link, failing("write", 2, Failure::other),
       Result::write_failed, After::empty, in_place},
      {"a write fails through a link that leads nowhere", Kind::dangling_link,
       failing("write", 2, Failure::other), Result::write_failed, After::missing, created_in_place},
      {"a write fails in a picture created in place", Kind::none, with([](FakeFileSystem& fake) {
         fake.fail("create", 1, Failure::refused);
         fake.fail("write", 1, Failure::other);
       }),
       Result::write_failed, After::missing, created_in_place},
      {"the close fails", Kind::own, failing("close", 2, Failure::other), Result::write_failed,
       After::old, replacing},
      {"the close fails through a link", Kind::link, failing("close", 1, Failure::other),
       Result::write_failed, After::empty, in_place},
      {"the exchange fails", Kind::own, failing("exchange", 1, Failure::other),
       Result::write_failed, After::old, replacing},
      {"a mount point that only the exchange shows", Kind::own,
       failing("exchange", 1, Failure::busy), Result::write_failed, After::old, replacing},
      {"no exchange on this file system", Kind::own,
       with([](FakeFileSystem& fake) { fake.exchange_supported = false; }), Result::saved,
       After::fresh, replacing},
      {"the system replaces the file itself", Kind::own, with([](FakeFileSystem& fake) {
         fake.exchange_supported = false;
         fake.replaces_instead = true;
       }),
       Result::saved, After::fresh, replacing},
      {"a directory put at the name during the save", Kind::own,
       put_at_name("exchange", 1, a_directory), Result::write_failed, After::other, replacing},
      {"a directory put at the name where the system replaces the file itself", Kind::own,
       both(with([](FakeFileSystem& fake) {
              fake.exchange_supported = false;
              fake.replaces_instead = true;
            }),
            put_at_name("look", 3, a_directory)),
       Result::write_failed, After::other, replacing},
      {"another run's picture put at the name meanwhile", Kind::own,
       put_at_name("exchange", 1, another_picture), Result::saved, After::fresh, replacing},
      {"a file with a second name put at the name meanwhile", Kind::own,
       put_at_name("exchange", 1,
                   [](FakeFileSystem& fake) {
                     another_picture(fake);
                     fake.add_name("second.BMP", fake.names.at("town.BMP"));
                   }),
       Result::write_failed, After::other, replacing},
      {"a file with a second name put at the name before the last look", Kind::own,
       put_at_name("lock", 1,
                   [](FakeFileSystem& fake) {
                     another_picture(fake);
                     fake.add_name("second.BMP", fake.names.at("town.BMP"));
                   }),
       Result::write_failed, After::other, replacing},
      {"the map put at the name meanwhile", Kind::own,
       put_at_name(
           "exchange", 1,
           [](FakeFileSystem& fake) { fake.add_name("town.BMP", fake.names.at("town.MAP")); }),
       Result::write_failed, After::other, replacing},
      {"the map put at the name before the last look", Kind::own,
       put_at_name(
           "lock",
           1, [](FakeFileSystem& fake) { fake.add_name("town.BMP", fake.names.at("town.MAP")); }),
       Result::write_failed, After::other, replacing},
      {"the map put at the name between the look and the open", Kind::own,
       put_at_name(
           "open",
           1, [](FakeFileSystem& fake) { fake.add_name("town.BMP", fake.names.at("town.MAP")); }),
       Result::is_the_map, After::other, none},
      {"a link to the map put where a link led, between the look and the open", Kind::link,
       with([](FakeFileSystem& fake) {
         fake.meddle("open", 1,
                     [](FakeFileSystem& f) { f.symbolic_links["town.BMP"] = "town.MAP"; });
       }),
       Result::is_the_map, After::other, none},
      {"a link to the map put at the name before the last look", Kind::own,
       put_at_name("look", 2,
                   [](FakeFileSystem& fake) { fake.symbolic_links["town.BMP"] = "town.MAP"; }),
       Result::write_failed, After::other, replacing},
      {"a pipe put at the name before the last look", Kind::own,
       put_at_name("look", 2,
                   [](FakeFileSystem& fake) {
                     fake.add_file("town.BMP", file_with(NameKind::other, {}));
                   }),
       Result::write_failed, After::empty, replacing},
      {"a link put at the name while the lock is awaited, no exchange", Kind::own,
       both(with([](FakeFileSystem& fake) { fake.exchange_supported = false; }),
            put_at_name("lock", 1, a_link_to_another_picture)),
       Result::write_failed, After::other, replacing},
      {"a link to another picture put at the name meanwhile", Kind::own,
       put_at_name("exchange", 1, a_link_to_another_picture), Result::write_failed, After::other,
       replacing},
      {"another user's picture put at the name meanwhile", Kind::own,
       put_at_name("exchange", 1,
                   [](FakeFileSystem& fake) {
                     another_picture(fake);
                     fake.files[fake.names.at("town.BMP")].owner = "bob";
                   }),
       Result::write_failed, After::other, replacing},
      {"the map renamed to the picture's name meanwhile", Kind::own,
       put_at_name("exchange", 1,
                   [](FakeFileSystem& fake) {
                     fake.names["town.BMP"] = fake.names.at("town.MAP");
                     fake.names.erase("town.MAP");
                   }),
       Result::write_failed, After::other, replacing},
      {"another run's picture made at the name as it is made in place", Kind::none,
       both(failing("create", 1, Failure::refused),
            with([](FakeFileSystem& fake) { fake.meddle("create", 2, another_new_picture); })),
       Result::saved, After::fresh, replacing},
      {"another run's picture put where a link led, before an empty is undone", Kind::link,
       both(failing("close", 1, Failure::other), with([](FakeFileSystem& fake) {
              fake.meddle("close", 1, [](FakeFileSystem& f) {
                f.names.erase("target.BMP");
                f.add_file("target.BMP", old_picture());
                f.files[f.names.at("target.BMP")].bytes = other_bytes;
              });
            })),
       Result::write_failed, After::other, in_place},
      {"another run's picture put at the name between the look and the open", Kind::own,
       put_at_name("open", 1, another_picture), Result::saved, After::fresh, replacing},
      {"another run's picture takes the name as the system replaces the old one", Kind::own,
       with([](FakeFileSystem& fake) {
         fake.exchange_supported = false;
         fake.replaces_instead = true;
         fake.fail("replace", 1, Failure::exists);
       }),
       Result::saved, After::fresh, replacing},
      {"the picture gone at the last look", Kind::own, with([](FakeFileSystem& fake) {
         fake.meddle("look", 2, [](FakeFileSystem& f) { f.names.erase("town.BMP"); });
       }),
       Result::saved, After::fresh, replacing},
      {"a link put at the name meanwhile", Kind::own,
       put_at_name("exchange", 1,
                   [](FakeFileSystem& fake) { fake.symbolic_links["town.BMP"] = "town.MAP"; }),
       Result::write_failed, After::other, replacing},
      {"the old picture cannot be removed", Kind::own, failing("remove", 1, Failure::other),
       Result::write_failed, After::old, replacing},
      {"another run's picture put at a new name meanwhile", Kind::none,
       with([](FakeFileSystem& fake) { fake.meddle("rename-new", 1, another_picture); }),
       Result::saved, After::fresh, replacing},
      {"the rename of a new picture fails", Kind::none, failing("rename-new", 1, Failure::other),
       Result::write_failed, After::missing, replacing},
      {"a file system whose rename cannot refuse a taken name", Kind::none,
       failing("rename-new", 1, Failure::unsupported), Result::saved, After::fresh, replacing},
      {"a rename that cannot refuse a taken name, a directory put there meanwhile", Kind::none,
       both(failing("rename-new", 1, Failure::unsupported),
            with([](FakeFileSystem& fake) { fake.meddle("look", 2, a_directory); })),
       Result::write_failed, After::other, replacing},
      // Locks.
      {"a lock another run keeps, in place", Kind::link,
       with([](FakeFileSystem& fake) { fake.lock_held_elsewhere = true; }), Result::cannot_open,
       After::old, none},
      {"a lock another run keeps, replacing", Kind::own,
       with([](FakeFileSystem& fake) { fake.lock_held_elsewhere = true; }), Result::write_failed,
       After::old, replacing},
      {"a lock another run keeps, a link that leads nowhere", Kind::dangling_link,
       with([](FakeFileSystem& fake) { fake.lock_held_elsewhere = true; }), Result::cannot_open,
       After::missing, none},
      {"no locks on this file system", Kind::link,
       with([](FakeFileSystem& fake) { fake.locks_supported = false; }), Result::saved,
       After::fresh, in_place},
      {"another run replaced the picture while the lock was awaited", Kind::link,
       with([](FakeFileSystem& fake) {
         fake.meddle("lock", 1, [](FakeFileSystem& f) {
           f.names.erase("target.BMP");
           f.add_file("target.BMP", old_picture());
         });
       }),
       Result::saved, After::fresh, in_place},
      {"a picture that cannot be emptied", Kind::link, failing("truncate", 1, Failure::other),
       Result::cannot_open, After::old, none},
      // Interrupts.
      {"an interrupt while the picture is written", Kind::own, interrupted_at("write", 2),
       Result::interrupted, After::old, replacing},
      {"an interrupt while a new picture is written", Kind::none, interrupted_at("write", 2),
       Result::interrupted, After::missing, replacing},
      {"an interrupt while writing through a link", Kind::link, interrupted_at("write", 2),
       Result::interrupted, After::empty, in_place},
      {"an interrupt while writing through a link that leads nowhere", Kind::dangling_link,
       interrupted_at("write", 2), Result::interrupted, After::missing, created_in_place},
      {"an interrupt while writing a picture created in place", Kind::none,
       both(failing("create", 1, Failure::refused), interrupted_at("write", 2)),
       Result::interrupted, After::missing, created_in_place},
      {"an interrupt as the temporary file is made", Kind::own, interrupted_at("create", 1),
       Result::interrupted, After::old, none},
      {"an interrupt while the lock is awaited", Kind::own, interrupted_at("lock", 1),
       Result::interrupted, After::old, replacing},
      {"an interrupt during the exchange", Kind::own, interrupted_at("exchange", 1),
       Result::interrupted, After::fresh, replacing},
  };
  expect_situations(situations, false);
}

// Where the system makes files without a name, the new picture is one until it is whole: it
// is linked straight at a free name, or named beside the old picture only to be exchanged.
// With plain files only, whatever another program puts at the name between the save's look
// and its open (a link to another picture, a pipe, a second name of another file) is refused
// and left as it was, on the way that replaces the picture and on the way that writes in place.
TEST(OutputFileTest, PlainFilesOnlyHoldsForWhatIsPutAtTheNameBeforeTheOpen) {
  const struct {
    const char* what;
    std::function<void(FakeFileSystem&)> put;
  } puts[] = {
      {"a link to another picture", a_link_to_another_picture},
      {"a pipe",
       [](FakeFileSystem& fake) { fake.add_file("town.BMP", file_with(NameKind::other, {})); }},
      {"a second name of another picture",
       [](FakeFileSystem& fake) {
         fake.add_name("elsewhere.BMP", fake.add_file("town.BMP", old_picture()));
         fake.files[fake.names.at("town.BMP")].bytes = other_bytes;
       }},
  };
  for (const Kind kind : {Kind::own, Kind::others}) {
    for (const auto& put : puts) {
      SCOPED_TRACE(put.what);
      FakeFileSystem fake;
      FileIdentity map;
      set_up(fake, kind, map);
      put_at_name("open", 1, put.put)(fake);
      {
        OutputFile file(fake);
        EXPECT_EQ(file.create("town.BMP", map, nullptr, NameRule::plain_file),
                  CreateStatus::cannot_open);
        EXPECT_EQ(file.mode(), WriteMode::none);
      }
      fake.settle();
      const FakeFile* at_name = fake.file_at("town.BMP");
      ASSERT_NE(at_name, nullptr);
      EXPECT_EQ(at_name->bytes,
                at_name->kind == NameKind::regular ? other_bytes : std::vector<std::uint8_t>{});
      EXPECT_EQ(fake.symbolic_links.count("town.BMP") == 1,
                std::string(put.what) == "a link to another picture");
      EXPECT_TRUE(fake.names_starting(".zonepix-").empty());
    }
  }
}

TEST(OutputFileTest, PictureWithoutANameUntilWholeComesToItsOutcome) {
  const auto with = [](auto change) { return System(change); };
  const WriteMode replacing = WriteMode::replacing;
  const WriteMode none = WriteMode::none;
  const Situation situations[] = {
      {"a new picture", Kind::none, as_it_is, Result::saved, After::fresh, replacing},
      {"the user's own picture", Kind::own, as_it_is, Result::saved, After::fresh, replacing},
      {"a picture with an access list", Kind::own_with_list, as_it_is, Result::saved, After::fresh,
       replacing},
      {"the directory's default list, no picture", Kind::none, with([](FakeFileSystem& fake) {
         fake.default_access_list = FakeAccessList{true, {"user:bob"}};
       }),
       Result::saved, After::fresh, replacing},
      {"the directory's default list names another user", Kind::own, with([](FakeFileSystem& fake) {
         fake.default_access_list = FakeAccessList{true, {"user:bob"}};
       }),
       Result::saved, After::fresh, replacing},
      {"another run's picture put at a new name meanwhile", Kind::none,
       with([](FakeFileSystem& fake) { fake.meddle("link", 1, another_picture); }), Result::saved,
       After::fresh, replacing},
      {"the link at a new name fails", Kind::none, failing("link", 1, Failure::other),
       Result::write_failed, After::missing, replacing},
      {"the close after the link at a new name fails", Kind::none,
       failing("close", 1, Failure::other), Result::write_failed, After::missing, replacing},
      {"the close after the link beside the old picture fails", Kind::own,
       failing("close", 2, Failure::other), Result::write_failed, After::old, replacing},
      {"the first temporary name taken", Kind::own, failing("link", 1, Failure::exists),
       Result::saved, After::fresh, replacing},
      {"every temporary name taken", Kind::own, with([](FakeFileSystem& fake) {
         for (int nth = 1; nth <= temporary_name_tries; ++nth) {
           fake.fail("link", nth, Failure::exists);
         }
       }),
       Result::write_failed, After::old, replacing},
      {"no room for a file without a name", Kind::own,
       failing("create-unnamed", 1, Failure::no_room), Result::cannot_write, After::old, none},
      {"a file system that makes no file without a name", Kind::own,
       failing("create-unnamed", 1, Failure::unsupported), Result::saved, After::fresh, replacing},
      {"a directory put at the name during the drawing", Kind::own,
       put_at_name("look", 2, a_directory), Result::write_failed, After::other, replacing},
      {"a lock another run keeps", Kind::own,
       with([](FakeFileSystem& fake) { fake.lock_held_elsewhere = true; }), Result::write_failed,
       After::old, replacing},
      {"an interrupt while the picture is drawn", Kind::own, interrupted_at("write", 2),
       Result::interrupted, After::old, replacing},
      {"an interrupt while a new picture is drawn", Kind::none, interrupted_at("write", 2),
       Result::interrupted, After::missing, replacing},
      {"an interrupt as a new picture is linked", Kind::none, interrupted_at("link", 1),
       Result::interrupted, After::missing, replacing},
      {"an interrupt as the picture is named beside the old one", Kind::own,
       interrupted_at("link", 1), Result::interrupted, After::fresh, replacing},
  };
  expect_situations(situations, true);
}

// A temporary file that the system keeps when the run removes it after a failure (one that
// removes by the name a moved directory no longer has) is left empty, holding none of the
// picture; a file that another program put at its name meanwhile keeps its bytes.
TEST(OutputFileTest, TemporaryFileThatTheSystemKeepsIsLeftEmpty) {
  const System kept = failing("remove", 1, Failure::other);
  const System replacing_system = [](FakeFileSystem& fake) {
    fake.exchange_supported = false;
    fake.replaces_instead = true;
  };
  const System another_file_at_its_name = [](FakeFileSystem& fake) {
    fake.meddle("remove", 1, [](FakeFileSystem& f) {
      const std::string temporary = f.names_starting(".zonepix-").at(0);
      f.names.erase(temporary);
      f.add_file(temporary, file_with(NameKind::regular, other_bytes));
    });
  };
  struct Row {
    const char* what;
    Kind kind;
    System system;
    After picture;
    std::vector<std::uint8_t> left;  // the bytes of the file left at the temporary name
  };
  const Row rows[] = {
      {"a failed write over an old picture",
       Kind::own,
       both(failing("write", 2, Failure::other), kept),
       After::old,
       {}},
      {"a failed rename of a new picture",
       Kind::none,
       both(failing("rename-new", 1, Failure::other), kept),
       After::missing,
       {}},
      {"a failed replacement",
       Kind::own,
       both(replacing_system, both(failing("replace", 1, Failure::other), kept)),
       After::old,
       {}},
      {"a failed exchange",
       Kind::own,
       both(failing("exchange", 1, Failure::other), kept),
       After::old,
       {}},
      {"another program's file put at the temporary name", Kind::own,
       both(failing("write", 2, Failure::other), both(another_file_at_its_name, kept)), After::old,
       other_bytes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeFileSystem fake;
    FileIdentity map;
    set_up(fake, row.kind, map);
    row.system(fake);
    const Outcome outcome = save(fake, map);
    EXPECT_EQ(result_of(outcome), Result::write_failed);
    EXPECT_EQ(after(fake), row.picture);
    const std::vector<std::string> left = fake.names_starting(".zonepix-");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(fake.file_at(left.front())->bytes, row.left);
    EXPECT_EQ(fake.open_handles().size(), 0u);
    EXPECT_FALSE(fake.undo_set_unheld);
  }
}

// The few situations where the order of the calls is the point: what an interrupt would undo
// changes only while interrupts wait, and one that comes while the picture is put in place
// waits until it is in place, whole.
TEST(OutputFileTest, InterruptsWaitWhileWhatTheyWouldUndoChanges) {
  struct Ordered {
    const char* what;
    Kind kind;
    System system;
    std::string steps;
  };
  const Ordered rows[] = {
      {"a new picture", Kind::none, as_it_is,
       "directory look [ create undo-remove ] write write close [ rename-new undo-none ] "
       "closedir"},
      {"the user's own picture", Kind::own, as_it_is,
       "directory look open read-metadata close [ create undo-remove ] read-metadata set-group "
       "set-mode set-attribute write write close look open lock [ look exchange close look "
       "remove undo-none ] closedir"},
      {"a symbolic link", Kind::link, as_it_is,
       "directory look open lock look [ truncate undo-empty ] write write [ undo-none close ] "
       "closedir"},
      {"an interrupt during the exchange", Kind::own, interrupted_at("exchange", 1),
       "directory look open read-metadata close [ create undo-remove ] read-metadata set-group "
       "set-mode set-attribute write write close look open lock [ look exchange close look "
       "remove undo-none ] interrupted"},
      // A file without a name needs no undo until it has one: a new picture none at all, and
      // one that replaces another only while it is named beside it, after the lock.
      {"a new picture without a name until it is whole", Kind::none, without_names,
       "directory look create-unnamed write write link close closedir"},
      {"the user's own picture without a name until it is whole", Kind::own, without_names,
       "directory look open read-metadata close create-unnamed read-metadata set-group set-mode "
       "set-attribute write write look open lock [ look link close exchange close look remove "
       "undo-none ] closedir"},
      {"an interrupt while the picture without a name is drawn", Kind::own,
       both(without_names, interrupted_at("write", 2)),
       "directory look open read-metadata close create-unnamed read-metadata set-group set-mode "
       "set-attribute write write interrupted"},
  };
  for (const Ordered& row : rows) {
    SCOPED_TRACE(row.what);
    FakeFileSystem fake;
    FileIdentity map;
    set_up(fake, row.kind, map);
    row.system(fake);
    save(fake, map);
    EXPECT_EQ(fake.steps_text(), row.steps);
  }
}

// The access list goes before the group and the bits, so that no moment's access is wider
// than the old picture's; and a call that would change nothing is not made.
TEST(OutputFileTest, MetadataIsGivenNarrowestFirstAndOnlyWhereItDiffers) {
  FakeFileSystem fake;
  FileIdentity map;
  set_up(fake, Kind::own_with_list, map);
  fake.files[fake.names.at("town.BMP")].group = 100;
  fake.files[fake.names.at("town.BMP")].attributes.clear();
  save(fake, map);
  EXPECT_EQ(after(fake), After::fresh);
  EXPECT_EQ(fake.calls("set-group"), 0);
  EXPECT_EQ(fake.calls("set-attribute"), 0);
  const std::string steps = fake.steps_text();
  EXPECT_NE(steps.find("read-metadata set-acl set-mode write"), std::string::npos) << steps;
}

// What may be under the picture's name after any run: the new picture whole, with everything
// the old one showed; or, after a failure or an interrupt, the old picture whole (or no picture,
// where there was none), or an empty file where it was written in place. Never a torn one, and
// never an empty one because the system lacked room, memory or descriptors.
void expect_whole_outcome(const FakeFileSystem& fake, Kind kind, const Outcome& outcome,
                          bool lack) {
  const Result result = result_of(outcome);
  const After picture = after(fake);
  const After before = has_old(kind) ? After::old : After::missing;
  const bool in_place = outcome.mode != WriteMode::none && outcome.mode != WriteMode::replacing;
  // A directory that keeps every name keeps a picture the run created there: it is emptied.
  const bool kept_empty = fake.append_only && before == After::missing && picture == After::empty;
  if (result == Result::saved) {
    EXPECT_EQ(picture, After::fresh);
  } else if (in_place || kept_empty) {
    EXPECT_TRUE(picture == before || picture == After::empty ||
                (result == Result::interrupted && picture == After::fresh));
  } else {
    EXPECT_TRUE(picture == before || (result == Result::interrupted && picture == After::fresh));
  }
  if (lack && (kind == Kind::own || kind == Kind::own_with_list)) {
    EXPECT_FALSE(in_place) << "a lack of room, memory or descriptors sent the run in place";
  }
}

TEST(OutputFileTest, AnyCallFailingOrInterruptedLeavesAWholePicture) {
  const char* const operations[] = {
      "directory", "look",          "link-target", "open",      "create",     "create-unnamed",
      "link",      "read-metadata", "set-acl",     "set-group", "set-mode",   "set-attribute",
      "lock",      "truncate",      "write",       "close",     "rename-new", "exchange",
      "replace",   "rename-over",   "remove"};
  const Failure failures[] = {Failure::other,  Failure::no_room,     Failure::refused,
                              Failure::exists, Failure::unsupported, Failure::busy};
  const Kind kinds[] = {Kind::none,   Kind::own,           Kind::own_with_list,
                        Kind::link,   Kind::dangling_link, Kind::two_names,
                        Kind::others, Kind::mount_point};
  enum class Directory {
    plain,
    refusing,
    append_only,
    default_list,
    replacing_system,
    unnamed,               // the system makes files without a name
    unnamed_default_list,  // the same, in a directory with a default access list
  };
  const Directory directories[] = {Directory::plain,
                                   Directory::refusing,
                                   Directory::append_only,
                                   Directory::default_list,
                                   Directory::replacing_system,
                                   Directory::unnamed,
                                   Directory::unnamed_default_list};
  // The operations that take memory of their own on some system, which may run out.
  const std::set<std::string> may_allocate = {"directory", "link-target", "read-metadata", "write"};
  int failed_runs = 0;
  int interrupted_runs = 0;
  for (const Kind kind : kinds) {
    for (const Directory directory : directories) {
      for (const char* operation : operations) {
        for (int nth = 1; nth <= 4; ++nth) {
          // Each failure that fits, then an interrupt at the same call, then no memory.
          for (std::size_t variant = 0; variant <= std::size(failures) + 1; ++variant) {
            SCOPED_TRACE(std::string(operation) + " #" + std::to_string(nth) + " variant " +
                         std::to_string(variant) + " kind " +
                         std::to_string(static_cast<int>(kind)) + " directory " +
                         std::to_string(static_cast<int>(directory)));
            FakeFileSystem fake;
            FileIdentity map;
            set_up(fake, kind, map);
            fake.directory_refuses = directory == Directory::refusing;
            fake.append_only = directory == Directory::append_only;
            if (directory == Directory::default_list ||
                directory == Directory::unnamed_default_list) {
              fake.default_access_list = FakeAccessList{true, {"user:bob"}};
            }
            fake.unnamed_supported =
                directory == Directory::unnamed || directory == Directory::unnamed_default_list;
            if (directory == Directory::replacing_system) {
              fake.exchange_supported = false;
              fake.replaces_instead = true;
            }
            bool lack = false;
            if (variant < std::size(failures)) {
              fake.fail(operation, nth, failures[variant]);
              lack = directory != Directory::refusing && directory != Directory::append_only &&
                     failures[variant] == Failure::no_room;
            } else if (variant == std::size(failures)) {
              fake.interrupt(operation, nth);
            } else if (may_allocate.count(operation) != 0) {
              fake.exhaust(operation, nth);
            } else {
              continue;
            }
            const Expected expected = expected_of(fake, kind);
            const Outcome outcome = save(fake, map);
            failed_runs += result_of(outcome) != Result::saved && !outcome.ended;
            interrupted_runs += outcome.ended;
            expect_whole_outcome(fake, kind, outcome, lack);
            expect_metadata(fake, expected);
            expect_nothing_left(fake, kind, outcome, expected);
          }
        }
      }
    }
  }
  // The sweep reached failures and interrupts, not only runs the planned call never met.
  EXPECT_GT(failed_runs, 1'000);
  EXPECT_GT(interrupted_runs, 300);
}

}  // namespace
}  // namespace zonepix::platform
