// A save that asks for a new file beside the picture only (to fill it through a
// mapping): it gets one wherever the picture is replaced whole, and elsewhere
// learns that the picture must be written in place before anything is opened
// for writing, with the picture untouched.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake_file_system.h"
#include "platform/output_file.h"

namespace zonepix::platform {
namespace {

// Forty equal bytes, so that a picture emptied, cut short or written over no longer compares equal
// after the run.
const std::vector<std::uint8_t> old_bytes(40, 0xA5);

FakeFile old_picture() {
  FakeFile file;
  file.bytes = old_bytes;
  return file;
}

// One row: set_up prepares the fake after the map has been added to it, and status is what
// create() must then answer when it is called with beside_only.
struct Case {
  const char* what;
  std::function<void(FakeFileSystem&)> set_up;
  CreateStatus status;
};

TEST(OutputFileBesideTest, AFileBesideOnlyWhereThePictureIsReplacedWhole) {
  // The returned function outlives this call, so it holds its own copy of change. Each run starts
  // from a fresh old_picture() and applies the one property its row is about.
  const auto picture = [](const std::function<void(FakeFile&)>& change) {
    return [change](FakeFileSystem& fake) {
      FakeFile file = old_picture();
      change(file);
      fake.add_file("town.BMP", file);
    };
  };
  const auto as_it_is = [](FakeFile&) {};
  // The rows that expect in_place reach it by different ways: a link or a device goes from
  // create_by_kind() straight to write_in_place(), while a refusing directory without a picture is
  // noticed in create_new_picture(), after the temporary file has been tried.
  const Case cases[] = {
      {"no picture", [](FakeFileSystem&) {}, CreateStatus::created},
      {"the user's picture", picture(as_it_is), CreateStatus::created},
      {"a link",
       [](FakeFileSystem& fake) {
         fake.add_file("target.BMP", old_picture());
         fake.symbolic_links["town.BMP"] = "target.BMP";
       },
       CreateStatus::in_place},
      {"a link that leads nowhere",
       [](FakeFileSystem& fake) { fake.symbolic_links["town.BMP"] = "target.BMP"; },
       CreateStatus::in_place},
      {"a second name",
       [](FakeFileSystem& fake) {
         // add_file() gives the number of the file it made, and add_name() puts a second name on
         // it. With two links, renaming over one name would part it from the other, so
         // create_by_kind() chooses to write in place.
         fake.add_name("other.BMP", fake.add_file("town.BMP", old_picture()));
       },
       CreateStatus::in_place},
      {"another user's picture", picture([](FakeFile& file) { file.owner = "bob"; }),
       CreateStatus::in_place},
      {"a device", picture([](FakeFile& file) {
         file.kind = NameKind::other;
         file.bytes.clear();
       }),
       CreateStatus::in_place},
      {"a mount point", picture([](FakeFile& file) { file.mount_point = true; }),
       CreateStatus::in_place},
      {"a read-only picture", picture([](FakeFile& file) { file.read_only = true; }),
       CreateStatus::cannot_open},
      {"a directory that refuses new files",
       [](FakeFileSystem& fake) { fake.directory_refuses = true; }, CreateStatus::in_place},
      {"an append-only directory",
       [&](FakeFileSystem& fake) {
         picture(as_it_is)(fake);
         fake.append_only = true;
       },
       CreateStatus::in_place},
      {"an append-only directory without a picture",
       [](FakeFileSystem& fake) { fake.append_only = true; }, CreateStatus::in_place},
      {"a picture whose metadata the system will not read",
       [&](FakeFileSystem& fake) {
         picture(as_it_is)(fake);
         fake.fail("read-metadata", 1, Failure::refused);
       },
       CreateStatus::in_place},
      {"a picture whose bits the system will not give",
       [&](FakeFileSystem& fake) {
         picture(as_it_is)(fake);
         fake.fail("set-mode", 1, Failure::refused);
       },
       CreateStatus::in_place},
      {"no room to give its bits",
       [&](FakeFileSystem& fake) {
         picture(as_it_is)(fake);
         fake.fail("set-mode", 1, Failure::no_room);
       },
       CreateStatus::cannot_write},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    FakeFileSystem fake;
    FakeFile map_file;
    map_file.bytes = {1, 2, 3};
    const FileIdentity map{1, fake.add_file("town.MAP", map_file)};
    test.set_up(fake);
    // Null where no file is under the name yet, as with no picture or a link that leads nowhere;
    // the old bytes then count as none.
    const FakeFile* old = fake.file_at("town.BMP");
    const std::vector<std::uint8_t> before = old ? old->bytes : std::vector<std::uint8_t>{};
    // A copy of the names, so that a temporary file left behind, or a lost or moved name, shows in
    // the comparison.
    const auto names_before = fake.names;
    {
      // The inner block ends the OutputFile's life before the last checks: nothing calls finish(),
      // so its destructor has to abandon what create() made.
      OutputFile file(fake);
      EXPECT_EQ(file.create("town.BMP", map, true), test.status);
      if (test.status == CreateStatus::created) {
        EXPECT_NE(file.file_beside(), no_handle);
        EXPECT_EQ(file.mode(), WriteMode::replacing);
      } else {
        EXPECT_EQ(file.file_beside(), no_handle);
        EXPECT_EQ(file.mode(), WriteMode::none);
        // Nothing open, nothing new in the directory, nothing locked (as a
        // write in place would), the picture as it was.
        EXPECT_TRUE(fake.open_handles().empty());
        EXPECT_EQ(fake.names, names_before);
        EXPECT_TRUE(fake.locked.empty());
      }
    }
    // Abandoned: whatever was made is gone, and the picture is untouched.
    EXPECT_EQ(fake.names, names_before);
    EXPECT_TRUE(fake.open_handles().empty());
    if (fake.file_at("town.BMP") != nullptr) {
      EXPECT_EQ(fake.file_at("town.BMP")->bytes, before);
    }
  }
}

}  // namespace
}  // namespace zonepix::platform
