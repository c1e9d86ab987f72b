// The choice of the way a picture is written, facts in and way out.
#include "platform/mapping/picture_way.h"

#include <gtest/gtest.h>
#ifdef __linux__
#include <linux/magic.h>
#endif

#include <optional>

namespace zonepix::platform {
namespace {

constexpr auto ext4 = FileSystemKind::ext4;
constexpr auto xfs = FileSystemKind::xfs;
constexpr auto tmpfs = FileSystemKind::tmpfs;
constexpr auto btrfs = FileSystemKind::btrfs;
constexpr auto other = FileSystemKind::other;
constexpr std::optional<FileSystemKind> not_looked;
constexpr std::optional<bool> not_known;

struct Case {
  const char* what;
  WayFacts facts;
  Way way;
};

TEST(PictureWayTest, TheFactsChooseTheWay) {
  const Case cases[] = {
      // Nothing but full detail on a little-endian system that maps files is ever mapped,
      // whatever the directory: so the directory is not looked at for it.
      {"not in file order", {false, true, 8, not_looked, not_known}, Way::buffer},
      {"not in file order, on ext4", {false, true, 8, ext4, true}, Way::buffer},
      {"a system that maps no file", {true, false, 8, not_looked, not_known}, Way::buffer},
      {"a system that maps no file, on ext4", {true, false, 8, ext4, true}, Way::buffer},
      {"neither", {false, false, 1, not_looked, not_known}, Way::buffer},
      // Until the directory is looked at, it decides.
      {"not looked at", {true, true, 1, not_looked, not_known}, Way::undecided},
      {"not looked at, many processors", {true, true, 15, not_looked, not_known}, Way::undecided},
      {"not looked at, replaced whole", {true, true, 8, not_looked, true}, Way::undecided},
      {"written in place, not looked at", {true, true, 8, not_looked, false}, Way::buffer},
      // ext4 and xfs pay on any number of threads.
      {"ext4, one processor", {true, true, 1, ext4, true}, Way::mapped_file},
      {"ext4, fifteen", {true, true, 15, ext4, true}, Way::mapped_file},
      {"xfs, one processor", {true, true, 1, xfs, true}, Way::mapped_file},
      {"ext4, name not looked at", {true, true, 1, ext4, not_known}, Way::undecided},
      {"ext4, written in place", {true, true, 8, ext4, false}, Way::buffer},
      {"xfs, written in place", {true, true, 8, xfs, false}, Way::buffer},
      // tmpfs and btrfs pay from four threads on.
      {"tmpfs, one processor", {true, true, 1, tmpfs, true}, Way::buffer},
      {"tmpfs, three", {true, true, 3, tmpfs, true}, Way::buffer},
      {"tmpfs, four", {true, true, 4, tmpfs, true}, Way::mapped_file},
      {"tmpfs, fifteen", {true, true, 15, tmpfs, true}, Way::mapped_file},
      {"tmpfs, three, name not looked at", {true, true, 3, tmpfs, not_known}, Way::buffer},
      {"tmpfs, four, name not looked at", {true, true, 4, tmpfs, not_known}, Way::undecided},
      {"tmpfs, four, written in place", {true, true, 4, tmpfs, false}, Way::buffer},
      {"btrfs, three", {true, true, 3, btrfs, true}, Way::buffer},
      {"btrfs, four", {true, true, 4, btrfs, true}, Way::mapped_file},
      {"btrfs, no processor said", {true, true, 0, btrfs, true}, Way::buffer},
      // Any other file system is untried.
      {"another file system", {true, true, 15, other, true}, Way::buffer},
      {"another file system, name not looked at", {true, true, 15, other, not_known}, Way::buffer},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(choose_way(test.facts), test.way) << test.what;
  }
}

#ifdef __linux__
TEST(PictureWayTest, TheSystemsNumbersNameTheKinds) {
  EXPECT_EQ(file_system_named(EXT4_SUPER_MAGIC), ext4);
  EXPECT_EQ(file_system_named(XFS_SUPER_MAGIC), xfs);
  EXPECT_EQ(file_system_named(TMPFS_MAGIC), tmpfs);
  EXPECT_EQ(file_system_named(BTRFS_SUPER_MAGIC), btrfs);
  EXPECT_EQ(file_system_named(NFS_SUPER_MAGIC), other);
  EXPECT_EQ(file_system_named(0), other);
}
#else
TEST(PictureWayTest, EveryFileSystemIsAnother) {
  EXPECT_EQ(file_system_named(0), other);
}
#endif

}  // namespace
}  // namespace zonepix::platform
