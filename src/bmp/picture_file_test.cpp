// The picture's one output: where its mapped form is not taken, the buffer form writes the
// picture with what the mapped form's try found, and the directory is opened and looked at
// once.
#include "bmp/picture_file.h"

#include <gtest/gtest.h>
#ifdef __linux__
#include <linux/magic.h>
#endif

#include <cstdint>
#include <functional>
#include <vector>

#include "bmp/save_bmp.h"
#include "support/fake_file_system.h"

namespace zonepix {
namespace {

using platform::Failure;
using platform::FakeFile;
using platform::FakeFileSystem;

#ifdef __linux__
// The kind of directory file system that the cases below give the fake when the directory itself
// should not be what rules out the mapped form.
constexpr std::uint64_t mapped_kind = EXT4_SUPER_MAGIC;
#else
constexpr std::uint64_t mapped_kind = 0;
#endif

// Builds a 4 x 2 picture whose eight words all differ, from 0x0123 to 0x0918, so a swapped row or
// pixel shows in the file's bytes. Four words make a row of 8 bytes, a multiple of four, so the
// rows need no fill, as open() and save() assert.
Image small_image() {
  Image image{4, 2, make_image_buffer(8)};
  for (std::size_t i = 0; i < image.pixel_count(); ++i) {
    image.pixels[i] = Rgb555{static_cast<std::uint16_t>(0x0123 * (i + 1))};
  }
  return image;
}

struct Case {
  const char* what;
  bool drawn_in_file_order;
  // Run on two separate fakes, so it must leave both in the same state.
  std::function<void(FakeFileSystem&)> set_up;
  // How often the directory was opened once open() has returned.
  int directories_opened_by_open;
  // Expected of the plain save and of PictureFile::save() alike.
  SaveStatus status;
};

TEST(PictureFileTest, TheBufferFormUsesWhatTheMappedTryFound) {
  // With rows not in file order, open() returns before it calls create(), hence 0 directories
  // opened; the other cases get as far as create() and open one.
  const Case cases[] = {
      {"rows not in file order", false, [](FakeFileSystem&) {}, 0, SaveStatus::saved},
      {"a directory that is not taken", true, [](FakeFileSystem&) {}, 1, SaveStatus::saved},
      {"a picture written in place", true,
       [](FakeFileSystem& fake) {
         fake.file_system = mapped_kind;
         fake.add_file("target.BMP", FakeFile{});
         fake.symbolic_links["town.BMP"] = "target.BMP";
       },
       1, SaveStatus::saved},
      {"no directory", true,
       [](FakeFileSystem& fake) {
         fake.file_system = mapped_kind;
         // open() keeps this failure in created_, and save() reports it without a second create().
         fake.fail("directory", 1, Failure::other);
       },
       1, SaveStatus::cannot_open},
  };
  const Image image = small_image();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // What the save alone makes of the same picture.
    FakeFileSystem alone;
    test.set_up(alone);
    const SaveResult expected = save_bmp(alone, "town.BMP", image, FileIdentity{});
    ASSERT_EQ(expected.status, test.status);

    FakeFileSystem fake;
    test.set_up(fake);
    {
      // The inner scope destroys the PictureFile before the names are compared, so a file left
      // beside the picture would show as a difference.
      PictureFile file(fake, "town.BMP", FileIdentity{}, platform::NameRule::any);
      platform::WayFacts facts;
      facts.drawn_in_file_order = test.drawn_in_file_order;
      facts.system_maps_files = true;
      facts.processors = 8;
      EXPECT_EQ(file.open(image.width, image.height, facts), PictureFile::Status::buffer);
      EXPECT_EQ(fake.calls("directory"), test.directories_opened_by_open);
      const SaveResult saved = file.save(image);
      EXPECT_EQ(saved.status, test.status);
      EXPECT_EQ(saved.system_error, expected.system_error);
    }
    // In the first case save() does the one opening; in the others it adds none to open()'s.
    EXPECT_EQ(fake.calls("directory"), 1);
    EXPECT_LE(fake.file_system_asked, 1);
    EXPECT_EQ(fake.names, alone.names);
    EXPECT_EQ(fake.symbolic_links, alone.symbolic_links);
    for (const char* name : {"town.BMP", "target.BMP"}) {
      const FakeFile* made = fake.file_at(name);
      const FakeFile* by_the_save = alone.file_at(name);
      // Stops unless both files exist or neither does, which makes by_the_save safe to read below.
      ASSERT_EQ(made == nullptr, by_the_save == nullptr) << name;
      if (made != nullptr) {
        EXPECT_EQ(made->bytes, by_the_save->bytes) << name;
      }
    }
    if (test.status == SaveStatus::saved) {
      const FakeFile* picture = fake.file_at("town.BMP");
      ASSERT_NE(picture, nullptr);
      EXPECT_EQ(picture->bytes.size(), bmp_header_size + 2 * image.pixel_count());
    }
  }
}

}  // namespace
}  // namespace zonepix
