// A save that asks for a new file beside the picture only (to fill it through a mapping): it
// gets one wherever the picture is replaced whole, and elsewhere learns that the picture must
// be written in place before anything is opened for writing, with the picture untouched.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake_file_system.h"
#include "platform/output_file.h"

namespace zonepix::platform {
namespace {

const std::vector<std::uint8_t> old_bytes(40, 0xA5);

struct Case {
  const char* what;
  std::function<void(FakeFileSystem&)> set_up;
  CreateStatus status;
};

TEST(OutputFileBesideTest, AFileBesideOnlyWhereThePictureIsReplacedWhole) {
  const auto picture = [](const FakeFile& file = {NameKind::regular, old_bytes}) {
    return [file](FakeFileSystem& fake) { fake.add_file("town.BMP", file); };
  };
  FakeFile others{NameKind::regular, old_bytes};
  others.owned = false;
  FakeFile device{NameKind::other, {}};
  FakeFile read_only{NameKind::regular, old_bytes};
  read_only.read_only = true;
  const Case cases[] = {
      {"no picture", [](FakeFileSystem&) {}, CreateStatus::created},
      {"the user's picture", picture(), CreateStatus::created},
      {"a link",
       [](FakeFileSystem& fake) {
         fake.add_file("target.BMP", {NameKind::regular, old_bytes});
         fake.symbolic_links["town.BMP"] = "target.BMP";
       },
       CreateStatus::in_place},
      {"a link that leads nowhere",
       [](FakeFileSystem& fake) { fake.symbolic_links["town.BMP"] = "target.BMP"; },
       CreateStatus::in_place},
      {"a second name",
       [](FakeFileSystem& fake) {
         fake.add_name("other.BMP", fake.add_file("town.BMP", {NameKind::regular, old_bytes}));
       },
       CreateStatus::in_place},
      {"another user's picture", picture(others), CreateStatus::in_place},
      {"a device", picture(device), CreateStatus::in_place},
      {"a read-only picture", picture(read_only), CreateStatus::cannot_open},
      {"a directory that refuses new files",
       [](FakeFileSystem& fake) { fake.directory_refuses = true; }, CreateStatus::in_place},
      {"a replaced picture whose metadata cannot be read",
       [&](FakeFileSystem& fake) {
         picture()(fake);
         fake.fail("keep", 1, Failure::other);
       },
       CreateStatus::in_place},
      {"a replaced picture whose metadata cannot be given",
       [&](FakeFileSystem& fake) {
         picture()(fake);
         fake.fail("give", 1, Failure::refused);
       },
       CreateStatus::in_place},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    FakeFileSystem fake;
    const FileIdentity map{1, fake.add_file("town.MAP", {NameKind::regular, {1, 2, 3}})};
    test.set_up(fake);
    const std::vector<std::uint8_t> before =
        fake.file_at("town.BMP") ? fake.file_at("town.BMP")->bytes : std::vector<std::uint8_t>{};
    const auto names_before = fake.names;
    {
      OutputFile file(fake);
      EXPECT_EQ(file.create("town.BMP", map, true), test.status);
      if (test.status == CreateStatus::created) {
        EXPECT_NE(file.file_beside(), no_handle);
        EXPECT_EQ(file.mode(), WriteMode::replacing);
      } else {
        EXPECT_EQ(file.file_beside(), no_handle);
        EXPECT_EQ(file.mode(), WriteMode::none);
        // Nothing open for writing, nothing new in the directory, the picture as it was.
        EXPECT_TRUE(fake.open_handles().empty());
        EXPECT_EQ(fake.names, names_before);
      }
    }
    // Abandoned: whatever was made is gone, and the picture is untouched.
    EXPECT_EQ(fake.names, names_before);
    EXPECT_TRUE(fake.open_handles().empty());
    if (fake.file_at("town.BMP")) {
      EXPECT_EQ(fake.file_at("town.BMP")->bytes, before);
    }
  }
}

}  // namespace
}  // namespace zonepix::platform
