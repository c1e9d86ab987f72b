/*
 * Runs whole saves through OutputFile on a fake file system and judges them by what is left under
 * the picture's name. One test walks a table of situations and compares the result, the final
 * picture, its metadata and the exact order of system calls; the other sweeps failures and
 * interrupts over the operations and checks the promises that hold for each run. Both start with a
 * new fake, fill it with set_up(), plan the trouble, call save(), and then read the end state
 * through result_of() and after().
 */
#include "platform/output_file.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake_file_system.h"

namespace zonepix::platform {
namespace {

// The three contents differ in length (40 bytes here, 30 for the map, 70 for the new picture), so
// after() cannot take one for another, and a mixture of old and new matches neither.
const std::vector<std::uint8_t> old_bytes(40, 0xA5);
const std::vector<std::uint8_t> map_bytes(30, 0x11);
// The new picture, written in two calls as a header and rows would be.
const std::vector<std::uint8_t> new_head = {'B', 'M', 1, 2, 3, 4};
const std::vector<std::uint8_t> new_rows(64, 0x3C);
// Joins the head and the rows, 6 + 64 = 70 bytes: what the two writes in save() must leave under
// the name, with nothing of the old picture before, between or after them.
std::vector<std::uint8_t> new_picture() {
  std::vector<std::uint8_t> bytes = new_head;
  bytes.insert(bytes.end(), new_rows.begin(), new_rows.end());
  return bytes;
}
// What the old picture shows besides its bytes: bits, a list, attributes.
const std::string old_metadata = "0640 acl user.origin";

// What is under the picture's name before a run.
enum class Kind {
  none,           // no picture yet
  own,            // the user's own picture, one name
  link,           // a symbolic link to the user's picture
  dangling_link,  // a symbolic link that leads nowhere
  two_names,      // a picture with a second name
  others,         // another user's picture
  device,         // not a regular file
  read_only,      // a picture nobody may write
  directory,      // a directory
  the_map,        // the map file itself
};

// Fills a new fake with the map and, by kind, with what is under town.BMP. The identity given back
// in map is the one create() compares files with, so the caller passes it on to save().
void set_up(FakeFileSystem& fake, Kind kind, FileIdentity& map) {
  map = {1, fake.add_file("town.MAP", {NameKind::regular, map_bytes})};
  FakeFile old{NameKind::regular, old_bytes};
  // Differs from the "default" that a new picture ends with, so a fresh picture showing this text
  // either had it carried over or was written inside the old file itself.
  old.metadata = old_metadata;
  switch (kind) {
    case Kind::none:
      break;
    case Kind::own:
      fake.add_file("town.BMP", old);
      break;
    case Kind::link:
      fake.add_file("target.BMP", old);
      fake.symbolic_links["town.BMP"] = "target.BMP";
      break;
    case Kind::dangling_link:
      // target.BMP is not added, so the link has nothing to open. write_in_place() is called with
      // create_target for this kind, and the new picture is then found through the link.
      fake.symbolic_links["town.BMP"] = "target.BMP";
      break;
    case Kind::two_names:
      // The number from add_file() gets a second name, which makes the file's link count 2 and
      // sends create_by_kind() to write_in_place().
      fake.add_name("other.BMP", fake.add_file("town.BMP", old));
      break;
    case Kind::others:
      // Fails the look.owned test in create_by_kind(), so the bytes are changed inside the
      // existing file instead of a new file taking its name.
      old.owned = false;
      fake.add_file("town.BMP", old);
      break;
    case Kind::device:
      old.kind = NameKind::other;
      // keep_in_place() returns early for a file that is not regular and does not truncate it.
      // Starting without bytes lets after() compare what was written with the new picture alone.
      old.bytes.clear();
      fake.add_file("town.BMP", old);
      break;
    case Kind::read_only:
      old.read_only = true;
      fake.add_file("town.BMP", old);
      break;
    case Kind::directory:
      fake.add_file("town.BMP", {NameKind::directory, {}});
      break;
    case Kind::the_map:
      // The same file number under a second name: its identity equals map, so create() answers
      // is_the_map after the first look, before opening anything.
      fake.add_name("town.BMP", map.file);
      break;
  }
}

// How a save through the fake went.
struct Outcome {
  // A run that ends by exception inside create() keeps this default, so the field means nothing
  // until ended has been checked.
  CreateStatus created = CreateStatus::cannot_open;
  WriteMode mode = WriteMode::none;
  bool written = false;
  bool finished = false;
  bool ended = false;
};

// Goes through a save as a caller would: create, two writes, finish. settle() follows each stage
// so that an interrupt held back during it can end the run there. Ended leaves the try block,
// which destroys the OutputFile on the way, and the outcome keeps what was recorded up to that
// point.
Outcome save(FakeFileSystem& fake, const FileIdentity& map) {
  Outcome outcome;
  try {
    OutputFile file(fake);
    outcome.created = file.create("town.BMP", map);
    // Read before finish(), which sets the mode back to none, and before settle(), so that a run
    // ended there still tells how it was writing.
    outcome.mode = file.mode();
    fake.settle();
    if (outcome.created == CreateStatus::created) {
      // The lists are built anew for each save and are not const, because write() uses them as
      // working space.
      std::vector<ByteRange> head = {{new_head.data(), new_head.size()}};
      // The 64 bytes of rows go as two ranges of 32 in a single call, so three ranges in all show
      // up as two "write" steps.
      std::vector<ByteRange> rows = {{new_rows.data(), 32}, {new_rows.data() + 32, 32}};
      // When the head fails, the rows are not tried: the steps of such a run show one "write"
      // before the cleanup.
      outcome.written = file.write(head) && file.write(rows);
      fake.settle();
      // After a failed write finish() is left out, and the destructor does the abandoning, as it
      // would for a caller that gives up.
      if (outcome.written) {
        outcome.finished = file.finish();
        fake.settle();
      }
    }
  } catch (const FakeFileSystem::Ended&) {
  }
  // By now the destructor has run, so an interrupt that arrived during its cleanup is also taken
  // in before fake.ended is read.
  fake.settle();
  outcome.ended = fake.ended;
  return outcome;
}

// What is under the picture's name afterwards.
enum class After { missing, old, fresh, empty, other };

// Sorts the end state by comparing whole contents. A torn picture equals neither the 70 new bytes
// nor the 40 old ones and is not empty, so it comes out as other, which no row expects of a
// regular picture. The map under the picture's name is other as well.
After after(const FakeFileSystem& fake) {
  const FakeFile* file = fake.file_at("town.BMP");
  if (file == nullptr) {
    return After::missing;
  }
  // Tested before the bytes: a directory has none in the fake and would otherwise pass for an
  // emptied picture.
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

// What every run leaves, whatever happened: no temporary file, no open file, undo changed
// only with interrupts held, a link still a link, two names still one file.
void expect_nothing_left(const FakeFileSystem& fake, Kind kind, const Outcome& outcome) {
  EXPECT_EQ(fake.names_starting(".zonepix-"), std::vector<std::string>{});
  // An interrupted run stops with its files still open, and the end of a real process closes them,
  // so open handles count as a leak only in runs that came to their own end.
  if (!outcome.ended) {
    EXPECT_EQ(fake.open_handles().size(), 0u);
  }
  // If the undo were changed while interrupts can arrive, one could fall between making a file and
  // noting that it must be removed, and the file would stay behind.
  EXPECT_FALSE(fake.undo_set_unheld);
  // A rename onto the name would have put a regular file where the link was and left its target
  // with the old bytes.
  if (kind == Kind::link || kind == Kind::dangling_link) {
    EXPECT_EQ(fake.symbolic_links.count("town.BMP"), 1u);
  }
  // Had the picture been replaced instead of written in place, town.BMP would have a new number
  // while other.BMP kept the old one.
  if (kind == Kind::two_names) {
    EXPECT_EQ(fake.names.at("town.BMP"), fake.names.at("other.BMP"));
  }
  EXPECT_EQ(fake.file_at("town.MAP")->bytes, map_bytes);
}

enum class Result { saved, cannot_open, cannot_write, is_the_map, write_failed, interrupted };

// An interrupt is looked at first because it outranks what was recorded before it. One that
// arrives during the exchange is held back until the picture is placed: finish() may already have
// returned true, and the run still counts as interrupted, with a fresh picture under the name.
Result result_of(const Outcome& outcome) {
  if (outcome.ended) {
    return Result::interrupted;
  }
  switch (outcome.created) {
    case CreateStatus::created:
      return outcome.finished ? Result::saved : Result::write_failed;
    case CreateStatus::cannot_open:
    case CreateStatus::in_place:  // not asked for in this table
      return Result::cannot_open;
    case CreateStatus::cannot_write:
      return Result::cannot_write;
    case CreateStatus::is_the_map:
      return Result::is_the_map;
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return Result::cannot_open;
}

// The situations: a kind of picture, what the system does or fails (and where an interrupt
// arrives), and what comes of it, step by step.
struct Situation {
  const char* what;
  Kind kind;
  std::function<void(FakeFileSystem&)> system;
  Result result;
  After picture;
  std::string metadata;  // of the picture afterwards, where it is whole
  // The calls in order, one word each. "[" and "]" stand where interrupts are held and released,
  // "undo-remove", "undo-empty" and "undo-none" are the calls of set_undo(), and "interrupted" is
  // the last word of a run that was ended.
  std::string steps;
};

const std::function<void(FakeFileSystem&)> as_it_is = [](FakeFileSystem&) {};

TEST(OutputFileTest, EverySituationTakesItsStepsToItsOutcome) {
  const auto with = [](auto change) { return std::function<void(FakeFileSystem&)>(change); };
  // Makes the nth call of one operation fail, counted from 1 over the whole run. So "close" 2 for
  // the user's own picture is the close of the temporary file: the first close belongs to the old
  // picture, opened to read its metadata.
  const auto failing = [](const char* operation, int nth, Failure failure) {
    return std::function<void(FakeFileSystem&)>(
        [=](FakeFileSystem& fake) { fake.fail(operation, nth, failure); });
  };
  const auto interrupted_at = [](const char* operation, int nth) {
    return std::function<void(FakeFileSystem&)>(
        [=](FakeFileSystem& fake) { fake.interrupt(operation, nth); });
  };
  const std::string mine = old_metadata;
  // The steps when each of the 100 names is taken: every try has its own hold and release, so an
  // interrupt can get in between tries, and no undo is set because no file was made.
  std::string every_name_steps = "directory look open keep close";
  for (int nth = 0; nth < temporary_name_tries; ++nth) {
    every_name_steps += " [ create ]";
  }
  every_name_steps += " closedir";
  // A wait follows each busy answer, the last one included, so the 1,000 tries give 1,000 pairs of
  // "lock wait". Then the run goes on without the lock, exactly as if it had it.
  std::string no_lock_steps = "directory look open";
  for (int nth = 0; nth < lock_tries; ++nth) {
    no_lock_steps += " lock wait";
  }
  no_lock_steps += " [ truncate undo-empty ] write write [ undo-none close ] closedir";
  // To follow a row, take the user's own picture. create() gives "directory look"; replace() opens
  // the old file, keeps its metadata and closes it, then makes the temporary file and gives it the
  // metadata. Two writes follow, and finish() closes the file. put_in_place() holds interrupts
  // over the last look, the exchange, the look at what came out and its removal, and clears the
  // undo. The destructor adds "closedir".
  const Situation situations[] = {
      // Each kind of picture, nothing failing.
      {"a new picture", Kind::none, as_it_is, Result::saved, After::fresh, "default",
       "directory look [ create undo-remove ] write write close [ rename-new undo-none ] closedir"},
      {"the user's own picture", Kind::own, as_it_is, Result::saved, After::fresh, mine,
       "directory look open keep close [ create undo-remove ] give write write close [ look "
       "exchange look remove undo-none ] closedir"},
      {"a symbolic link", Kind::link, as_it_is, Result::saved, After::fresh, mine,
       "directory look open lock [ truncate undo-empty ] write write [ undo-none close ] closedir"},
      {"a link that leads nowhere", Kind::dangling_link, as_it_is, Result::saved, After::fresh,
       "default",
       "directory look open lock [ undo-empty ] write write [ undo-none close ] closedir"},
      {"a picture with two names", Kind::two_names, as_it_is, Result::saved, After::fresh, mine,
       "directory look open lock [ truncate undo-empty ] write write [ undo-none close ] closedir"},
      {"another user's picture", Kind::others, as_it_is, Result::saved, After::fresh, mine,
       "directory look open lock [ truncate undo-empty ] write write [ undo-none close ] closedir"},
      {"a device", Kind::device, as_it_is, Result::saved, After::fresh, mine,
       "directory look open write write [ close ] closedir"},
      {"a read-only picture", Kind::read_only, as_it_is, Result::cannot_open, After::old, mine,
       "directory look closedir"},
      {"a directory", Kind::directory, as_it_is, Result::cannot_open, After::other, "",
       "directory look closedir"},
      {"the map", Kind::the_map, as_it_is, Result::is_the_map, After::other, "",
       "directory look closedir"},
      // The directory and the temporary file.
      {"a directory that refuses new files", Kind::own,
       with([](FakeFileSystem& fake) { fake.directory_refuses = true; }), Result::saved,
       After::fresh, mine,
       "directory look open keep close [ create ] open lock [ truncate undo-empty ] write write [ "
       "undo-none close ] closedir"},
      {"a directory that refuses new files, no picture", Kind::none,
       with([](FakeFileSystem& fake) { fake.directory_refuses = true; }), Result::cannot_open,
       After::missing, "", "directory look [ create ] [ create ] closedir"},
      {"a directory that refuses only the temporary file", Kind::none,
       failing("create", 1, Failure::refused), Result::saved, After::fresh, "default",
       "directory look [ create ] [ create undo-remove ] lock write write [ close undo-none ] "
       "closedir"},
      {"no room for the temporary file", Kind::own, failing("create", 1, Failure::no_space),
       Result::cannot_write, After::old, mine,
       "directory look open keep close [ create ] closedir"},
      {"no descriptor for the temporary file", Kind::own, failing("create", 1, Failure::other),
       Result::cannot_open, After::old, mine, "directory look open keep close [ create ] closedir"},
      {"the first temporary name taken", Kind::own, failing("create", 1, Failure::exists),
       Result::saved, After::fresh, mine,
       "directory look open keep close [ create ] [ create undo-remove ] give write write "
       "close [ look exchange look remove undo-none ] closedir"},
      {"every temporary name taken", Kind::own, with([](FakeFileSystem& fake) {
         // Fails the creates numbered 1 to 100, as many as create_temporary() tries. It then gives
         // back exists, which creation_failed() turns into cannot_open.
         for (int nth = 1; nth <= temporary_name_tries; ++nth) {
           fake.fail("create", nth, Failure::exists);
         }
       }),
       Result::cannot_open, After::old, mine, every_name_steps},
      {"the old picture's metadata cannot be read", Kind::own, failing("keep", 1, Failure::other),
       Result::saved, After::fresh, mine,
       "directory look open keep lock [ truncate undo-empty ] write write [ undo-none close ] "
       "closedir"},
      {"the old picture's metadata cannot be given", Kind::own, failing("give", 1, Failure::other),
       Result::saved, After::fresh, mine,
       "directory look open keep close [ create undo-remove ] give [ close remove undo-none ] open "
       "lock [ truncate undo-empty ] write write [ undo-none close ] closedir"},
      {"the old picture cannot be opened", Kind::own, failing("open", 1, Failure::other),
       Result::cannot_open, After::old, mine, "directory look open closedir"},
      // Writing and putting in place.
      {"a write fails", Kind::own, failing("write", 2, Failure::no_space), Result::write_failed,
       After::old, mine,
       "directory look open keep close [ create undo-remove ] give write write [ close remove "
       "undo-none ] closedir"},
      {"a write fails, no picture", Kind::none, failing("write", 2, Failure::other),
       Result::write_failed, After::missing, "",
       "directory look [ create undo-remove ] write write [ close remove undo-none ] closedir"},
      {"a write fails through a link", Kind::link, failing("write", 2, Failure::other),
       Result::write_failed, After::empty, "",
       "directory look open lock [ truncate undo-empty ] write write [ truncate undo-none close ] "
       "closedir"},
      {"a write fails in a picture created in place", Kind::none, with([](FakeFileSystem& fake) {
         // The first create is the temporary file. Its refusal makes create_new_picture() create
         // the picture under its own name, so the failing write meets a file of this run's own,
         // which abandon() removes rather than empties.
         fake.fail("create", 1, Failure::refused);
         fake.fail("write", 1, Failure::other);
       }),
       Result::write_failed, After::missing, "",
       "directory look [ create ] [ create undo-remove ] lock write [ close remove undo-none ] "
       "closedir"},
      {"the close fails", Kind::own, failing("close", 2, Failure::other), Result::write_failed,
       After::old, mine,
       "directory look open keep close [ create undo-remove ] give write write close [ "
       "remove undo-none ] closedir"},
      {"the close fails through a link", Kind::link, failing("close", 1, Failure::other),
       Result::write_failed, After::empty, "",
       "directory look open lock [ truncate undo-empty ] write write [ undo-none close ] open "
       "truncate close closedir"},
      {"the exchange fails", Kind::own, failing("exchange", 1, Failure::other),
       Result::write_failed, After::old, mine,
       "directory look open keep close [ create undo-remove ] give write write close [ look "
       "exchange remove undo-none ] closedir"},
      {"no exchange on this file system", Kind::own,
       with([](FakeFileSystem& fake) { fake.exchange_supported = false; }), Result::saved,
       After::fresh, mine,
       "directory look open keep close [ create undo-remove ] give write write close [ look "
       "exchange rename-over undo-none ] closedir"},
      {"the system replaces the file itself", Kind::own,
       with([](FakeFileSystem& fake) { fake.replaces_instead = true; }), Result::saved,
       After::fresh, mine,
       "directory look open keep close [ create undo-remove ] give write write close [ look "
       "exchange undo-none ] closedir"},
      {"a directory put at the name during the save", Kind::own, with([](FakeFileSystem& fake) {
         // The change comes at the exchange, after the last look has approved the name. The
         // directory therefore comes out under the temporary name, the look there rejects it, a
         // second exchange puts it back, and the file then removed is ours.
         fake.meddle("exchange", 1, [](FakeFileSystem& f) {
           f.names.erase("town.BMP");
           f.add_file("town.BMP", {NameKind::directory, {}});
         });
       }),
       Result::write_failed, After::other, "",
       "directory look open keep close [ create undo-remove ] give write write close [ look "
       "exchange look exchange remove undo-none ] closedir"},
      {"a directory put at the name where the system replaces the file itself", Kind::own,
       with([](FakeFileSystem& fake) {
         // Here the exchange leaves nothing under the temporary name to check or put back, so the
         // change has to be noticed by the last look. That is look number 2, the first being in
         // create_by_kind(); the run stops there without exchanging.
         fake.replaces_instead = true;
         fake.meddle("look", 2, [](FakeFileSystem& f) {
           f.names.erase("town.BMP");
           f.add_file("town.BMP", {NameKind::directory, {}});
         });
       }),
       Result::write_failed, After::other, "",
       "directory look open keep close [ create undo-remove ] give write write close [ look "
       "remove undo-none ] closedir"},
      {"another run's picture put at the name meanwhile", Kind::own, with([](FakeFileSystem& fake) {
         // The other picture is a regular file of the user's with one name, so
         // is_the_replaced_picture() accepts it and it is removed like the old one. The metadata
         // is still that of the old picture, given to the temporary file before the writes.
         fake.meddle("exchange", 1, [](FakeFileSystem& f) {
           f.names.erase("town.BMP");
           f.add_file("town.BMP", {});
         });
       }),
       Result::saved, After::fresh, old_metadata,
       "directory look open keep close [ create undo-remove ] give write write close [ look "
       "exchange look remove undo-none ] closedir"},
      {"another run's picture put at the name between the look and the open", Kind::own,
       with([](FakeFileSystem& fake) {
         // The opened file is not the one looked at, so replace() closes it and sets
         // name_changed_, and create() begins again with a new look. The second round reads the
         // metadata of the other run's picture, hence "default" at the end.
         fake.meddle("open", 1, [](FakeFileSystem& f) {
           f.names.erase("town.BMP");
           f.add_file("town.BMP", {});
         });
       }),
       Result::saved, After::fresh, "default",
       "directory look open close look open keep close [ create undo-remove ] give write write "
       "close [ look exchange look remove undo-none ] closedir"},
      {"another run's picture takes the name as the system replaces the old one", Kind::own,
       with([](FakeFileSystem& fake) {
         // The first exchange answers exists, which exchange_and_check() reports as again, and the
         // loop takes another look. The second exchange replaces the file in one go, so no look or
         // removal comes after it.
         fake.replaces_instead = true;
         fake.fail("exchange", 1, Failure::exists);
       }),
       Result::saved, After::fresh, old_metadata,
       "directory look open keep close [ create undo-remove ] give write write close [ look "
       "exchange look exchange undo-none ] closedir"},
      {"the picture gone at the last look", Kind::own, with([](FakeFileSystem& fake) {
         // With the name found missing there is nothing to exchange, and rename_new() takes it.
         // The old picture's metadata survives, since it was already on the temporary file.
         fake.meddle("look", 2, [](FakeFileSystem& f) { f.names.erase("town.BMP"); });
       }),
       Result::saved, After::fresh, old_metadata,
       "directory look open keep close [ create undo-remove ] give write write close [ look "
       "rename-new undo-none ] closedir"},
      {"a link put at the name meanwhile", Kind::own, with([](FakeFileSystem& fake) {
         // The exchange moves the link itself, not the map it leads to. Its kind is not regular,
         // so it goes back under the name. The end state is other because the name then leads to
         // the map's bytes, which must be unchanged.
         fake.meddle("exchange", 1, [](FakeFileSystem& f) {
           f.names.erase("town.BMP");
           f.symbolic_links["town.BMP"] = "town.MAP";
         });
       }),
       Result::write_failed, After::other, "",
       "directory look open keep close [ create undo-remove ] give write write close [ look "
       "exchange look exchange remove undo-none ] closedir"},
      {"the old picture cannot be removed", Kind::own, failing("remove", 1, Failure::other),
       Result::write_failed, After::old, mine,
       "directory look open keep close [ create undo-remove ] give write write close [ look "
       "exchange look remove exchange remove undo-none ] closedir"},
      {"another run's picture put at a new name meanwhile", Kind::none,
       with([](FakeFileSystem& fake) {
         // There was no picture at the start, so has_old_ is false and a plain rename is tried
         // first. It answers exists, and put_in_place() falls back to the exchange, which lets the
         // last run win.
         fake.meddle("rename-new", 1, [](FakeFileSystem& f) { f.add_file("town.BMP", {}); });
       }),
       Result::saved, After::fresh, "default",
       "directory look [ create undo-remove ] write write close [ rename-new look exchange look "
       "remove undo-none ] closedir"},
      {"the rename of a new picture fails", Kind::none, failing("rename-new", 1, Failure::other),
       Result::write_failed, After::missing, "",
       "directory look [ create undo-remove ] write write close [ rename-new remove undo-none ] "
       "closedir"},
      // Locks, in place.
      {"a lock that comes after a wait", Kind::link,
       with([](FakeFileSystem& fake) { fake.lock_busy_tries = 3; }), Result::saved, After::fresh,
       mine,
       "directory look open lock wait lock wait lock wait lock [ truncate undo-empty ] write write "
       "[ undo-none close ] closedir"},
      {"a lock that never comes", Kind::link,
       with([](FakeFileSystem& fake) { fake.lock_busy_tries = lock_tries + 5; }), Result::saved,
       After::fresh, mine, no_lock_steps},
      {"no locks on this file system", Kind::link,
       with([](FakeFileSystem& fake) { fake.locks_supported = false; }), Result::saved,
       After::fresh, mine,
       "directory look open lock [ truncate undo-empty ] write write [ undo-none close ] closedir"},
      {"a picture that cannot be emptied", Kind::link, failing("truncate", 1, Failure::other),
       Result::cannot_open, After::old, mine,
       "directory look open lock [ truncate close ] closedir"},
      // Interrupts.
      {"an interrupt while the picture is written", Kind::own, interrupted_at("write", 2),
       Result::interrupted, After::old, mine,
       "directory look open keep close [ create undo-remove ] give write write interrupted"},
      {"an interrupt while a new picture is written", Kind::none, interrupted_at("write", 2),
       Result::interrupted, After::missing, "",
       "directory look [ create undo-remove ] write write interrupted"},
      {"an interrupt while writing through a link", Kind::link, interrupted_at("write", 2),
       Result::interrupted, After::empty, "",
       "directory look open lock [ truncate undo-empty ] write write interrupted"},
      {"an interrupt while writing a picture created in place", Kind::none,
       with([](FakeFileSystem& fake) {
         // As the temporary file is refused, the undo names the picture itself; the interrupt at
         // the second write must then take the half-written file away.
         fake.fail("create", 1, Failure::refused);
         fake.interrupt("write", 2);
       }),
       Result::interrupted, After::missing, "",
       "directory look [ create ] [ create undo-remove ] lock write write interrupted"},
      {"an interrupt as the temporary file is made", Kind::own, interrupted_at("create", 1),
       Result::interrupted, After::old, mine,
       "directory look open keep close [ create undo-remove ] give interrupted"},
      {"an interrupt during the exchange", Kind::own, interrupted_at("exchange", 1),
       Result::interrupted, After::fresh, mine,
       "directory look open keep close [ create undo-remove ] give write write close [ look "
       "exchange look remove undo-none ] interrupted"},
  };
  for (const Situation& s : situations) {
    SCOPED_TRACE(s.what);
    FakeFileSystem fake;
    FileIdentity map;
    set_up(fake, s.kind, map);
    s.system(fake);
    const Outcome outcome = save(fake, map);
    EXPECT_EQ(result_of(outcome), s.result);
    EXPECT_EQ(after(fake), s.picture);
    if (s.picture == After::fresh || s.picture == After::old) {
      EXPECT_EQ(fake.file_at("town.BMP")->metadata, s.metadata);
    }
    // The order is compared as well as the outcome: an undo cleared too early, or a lock taken
    // after the truncate, could leave the same picture behind and would show only here.
    EXPECT_EQ(fake.steps_text(), s.steps);
    expect_nothing_left(fake, s.kind, outcome);
  }
}

// What may be under the picture's name after any run: the new picture whole, with everything
// the old one showed; or, after a failure or an interrupt, the old picture whole (or no picture,
// where there was none), or an empty file where it was written in place. Never a torn one.
void expect_whole_outcome(const FakeFileSystem& fake, Kind kind, const Outcome& outcome) {
  const Result result = result_of(outcome);
  const After picture = after(fake);
  // What a run that failed must leave when it did not write in place: nothing where nothing was,
  // the old picture otherwise.
  const After before = kind == Kind::none ? After::missing : After::old;
  // A create() that failed leaves the mode at none, so such a run gets no allowance for an empty
  // file and must leave the name as it was.
  const bool in_place = outcome.mode != WriteMode::none && outcome.mode != WriteMode::replacing;
  if (result == Result::saved) {
    EXPECT_EQ(picture, After::fresh);
  } else if (in_place) {
    // The state before is allowed as well as an empty file, since a picture created in place is
    // removed again on failure. An interrupt may also arrive when the new picture is already
    // whole, and then it stays.
    EXPECT_TRUE(picture == before || picture == After::empty ||
                (result == Result::interrupted && picture == After::fresh));
  } else {
    EXPECT_TRUE(picture == before || (result == Result::interrupted && picture == After::fresh));
  }
  if (picture == After::fresh || picture == After::old) {
    // In the sweep a picture that was there beforehand has old_metadata, whether it ends old,
    // replaced or rewritten in place; one made by the run has the default.
    EXPECT_EQ(fake.file_at("town.BMP")->metadata, kind == Kind::none ? "default" : old_metadata);
  }
}

// Breaks one call per run and asks for no exact steps, just for the promises of
// expect_whole_outcome() and expect_nothing_left(). That makes 5 kinds x 2 directories x 13
// operations x 4 calls x 6 variants = 3,120 runs, each on its own fake.
TEST(OutputFileTest, AnyCallFailingOrInterruptedLeavesAWholePicture) {
  const char* const operations[] = {"directory", "look",        "open",  "create", "keep",
                                    "give",      "truncate",    "write", "close",  "rename-new",
                                    "exchange",  "rename-over", "remove"};
  const Failure failures[] = {Failure::other, Failure::no_space, Failure::refused, Failure::exists,
                              Failure::unsupported};
  const Kind kinds[] = {Kind::none, Kind::own, Kind::link, Kind::two_names, Kind::others};
  int failed_runs = 0;
  int interrupted_runs = 0;
  for (const Kind kind : kinds) {
    // A refusing directory sends the user's own picture down the way of writing in place, so the
    // same failures are also met after the old bytes are gone.
    for (const bool refusing : {false, true}) {
      for (const char* operation : operations) {
        // Some operations are called fewer than four times in a run: a save writes twice, so
        // "write" 3 is not reached. Such a run goes through undisturbed and is held to the same
        // checks.
        for (int nth = 1; nth <= 4; ++nth) {
          // Each failure that fits, then an interrupt at the same call.
          for (std::size_t variant = 0; variant <= std::size(failures); ++variant) {
            SCOPED_TRACE(std::string(operation) + " #" + std::to_string(nth) + " variant " +
                         std::to_string(variant) + " kind " +
                         std::to_string(static_cast<int>(kind)) + (refusing ? " refusing" : ""));
            FakeFileSystem fake;
            FileIdentity map;
            set_up(fake, kind, map);
            fake.directory_refuses = refusing;
            if (variant < std::size(failures)) {
              fake.fail(operation, nth, failures[variant]);
            } else {
              fake.interrupt(operation, nth);
            }
            const Outcome outcome = save(fake, map);
            // The condition adds 0 or 1. Interrupted runs are kept out of this count, so that each
            // of the two totals proves its own kind of trouble was met.
            failed_runs += result_of(outcome) != Result::saved && !outcome.ended;
            interrupted_runs += outcome.ended;
            expect_whole_outcome(fake, kind, outcome);
            expect_nothing_left(fake, kind, outcome);
          }
        }
      }
    }
  }
  // The sweep reached failures and interrupts, not only runs the planned call never met.
  EXPECT_GT(failed_runs, 100);
  EXPECT_GT(interrupted_runs, 50);
}

}  // namespace
}  // namespace zonepix::platform
