// A save that asks for a new file beside the picture only (to fill it through a
// mapping), in the directories it takes: it gets one wherever the picture is
// replaced whole there, and elsewhere learns that none is made before anything
// is made or opened for writing, with the picture untouched.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/save/output_file.h"
#include "support/fake_file_system.h"

namespace zonepix::platform {
namespace {

const std::vector<std::uint8_t> old_bytes(40, 0xA5);

FakeFile old_picture() {
  FakeFile file;
  file.bytes = old_bytes;
  return file;
}

struct Case {
  const char* what;
  std::function<void(FakeFileSystem&)> set_up;
  CreateStatus status;
  // Declined only after trying the picture's metadata on a file, which is then gone again.
  bool tried_first = false;
};

// The caller's test of the directory: every kind of file system but one.
constexpr std::uint64_t untaken_file_system = 0x01021994;
bool taken(std::uint64_t file_system) {
  return file_system != untaken_file_system;
}

TEST(OutputFileBesideTest, AFileBesideOnlyWhereThePictureIsReplacedWhole) {
  const auto picture = [](const std::function<void(FakeFile&)>& change) {
    return [change](FakeFileSystem& fake) {
      FakeFile file = old_picture();
      change(file);
      fake.add_file("town.BMP", file);
    };
  };
  const auto as_it_is = [](FakeFile&) {};
  const Case cases[] = {
      {"no picture", [](FakeFileSystem&) {}, CreateStatus::created},
      {"the user's picture", picture(as_it_is), CreateStatus::created},
      {"a link",
       [](FakeFileSystem& fake) {
         fake.add_file("target.BMP", old_picture());
         fake.symbolic_links["town.BMP"] = "target.BMP";
       },
       CreateStatus::declined},
      {"a link that leads nowhere",
       [](FakeFileSystem& fake) { fake.symbolic_links["town.BMP"] = "target.BMP"; },
       CreateStatus::declined},
      {"a second name",
       [](FakeFileSystem& fake) {
         fake.add_name("other.BMP", fake.add_file("town.BMP", old_picture()));
       },
       CreateStatus::declined},
      {"another user's picture", picture([](FakeFile& file) { file.owner = "bob"; }),
       CreateStatus::declined},
      {"a device", picture([](FakeFile& file) {
         file.kind = NameKind::other;
         file.bytes.clear();
       }),
       CreateStatus::declined},
      {"a mount point", picture([](FakeFile& file) { file.mount_point = true; }),
       CreateStatus::declined},
      {"a read-only picture", picture([](FakeFile& file) { file.read_only = true; }),
       CreateStatus::cannot_open},
      {"a directory that refuses new files",
       [](FakeFileSystem& fake) { fake.directory_refuses = true; }, CreateStatus::declined},
      {"an append-only directory",
       [&](FakeFileSystem& fake) {
         picture(as_it_is)(fake);
         fake.append_only = true;
       },
       CreateStatus::declined},
      {"an append-only directory without a picture",
       [](FakeFileSystem& fake) { fake.append_only = true; }, CreateStatus::declined},
      {"a picture whose metadata the system will not read",
       [&](FakeFileSystem& fake) {
         picture(as_it_is)(fake);
         fake.fail("read-metadata", 1, Failure::refused);
       },
       CreateStatus::declined, true},
      {"a picture whose bits the system will not give",
       [&](FakeFileSystem& fake) {
         picture(as_it_is)(fake);
         fake.fail("set-mode", 1, Failure::refused);
       },
       CreateStatus::declined, true},
      {"a directory on a file system the caller does not take",
       [&](FakeFileSystem& fake) {
         picture(as_it_is)(fake);
         fake.file_system = untaken_file_system;
       },
       CreateStatus::declined},
      {"the same, without a picture",
       [](FakeFileSystem& fake) { fake.file_system = untaken_file_system; },
       CreateStatus::declined},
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
    const FakeFile* old = fake.file_at("town.BMP");
    const std::vector<std::uint8_t> before = old ? old->bytes : std::vector<std::uint8_t>{};
    const auto names_before = fake.names;
    {
      OutputFile file(fake);
      EXPECT_EQ(file.create("town.BMP", map, taken), test.status);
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
      EXPECT_EQ(fake.file_system_asked, 1);
      if (test.status == CreateStatus::declined && !test.tried_first) {
        // Not even for a moment.
        EXPECT_TRUE(fake.created.empty());
        EXPECT_TRUE(fake.opened_for_writing.empty());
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
