// The running system's file operations, on a real directory that another program moves
// between two of them, and on names that are links or pipes.
#include "platform/save/file_system.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/save/interrupts.h"
#include "platform/save/undo_records.h"
#include "support/files.h"
#include "support/platform_support.h"
#include "support/temp_dir.h"

namespace zonepix::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

Failure write_bytes(FileSystem& files, Handle file, const std::vector<std::uint8_t>& bytes) {
  std::vector<ByteRange> ranges = {{bytes.data(), bytes.size()}};
  return files.write(file, ranges);
}

TEST(FileSystemTest, StepsAfterTheDirectoryMovedActOnItsFiles) {
  const testing::TempDir dir;
  fs::create_directory(dir / "maps");
  const std::vector<std::uint8_t> old_bytes = {'o', 'l', 'd'};
  const std::vector<std::uint8_t> new_bytes = {'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'};
  write_file(dir / "maps" / "town.BMP", old_bytes);

  const std::unique_ptr<FileSystem> owned = system_file_system();
  FileSystem& files = *owned;
  OpenedDirectory opened;
  ASSERT_EQ(files.open_directory((dir / "maps" / "town.BMP").string(), opened), Failure::none);
  EXPECT_EQ(opened.leaf, "town.BMP");
  Directory& names = *opened.directory;
  OpenedFile written;
  ASSERT_EQ(names.create_new(".written.tmp", NewFile::temporary, written), Failure::none);
  EXPECT_EQ(write_bytes(files, written.handle, new_bytes), Failure::none);
  EXPECT_EQ(files.close(written.handle), Failure::none);

  // Another program moves the directory, with no file in it open.
  fs::rename(dir / "maps", dir / "moved");
  const fs::path moved = dir / "moved";

  // Each name is still found in the directory, under its new name, and nothing is made where
  // it was.
  NameLook look;
  ASSERT_EQ(names.look(".written.tmp", look), Failure::none);
  EXPECT_EQ(look.kind, NameKind::regular);
  EXPECT_EQ(look.size, new_bytes.size());
  ASSERT_EQ(names.look("town.BMP", look), Failure::none);
  EXPECT_EQ(look.kind, NameKind::regular);
  EXPECT_EQ(look.size, old_bytes.size());
  ASSERT_EQ(names.look("nothing.BMP", look), Failure::none);
  EXPECT_EQ(look.kind, NameKind::missing);

  OpenedFile existing;
  ASSERT_EQ(names.open_existing("town.BMP", Opening::file_itself, existing), Failure::none);
  EXPECT_EQ(existing.size, old_bytes.size());
  EXPECT_EQ(files.truncate(existing.handle), Failure::none);
  EXPECT_EQ(write_bytes(files, existing.handle, {'O', 'L', 'D'}), Failure::none);
  EXPECT_EQ(files.close(existing.handle), Failure::none);
  EXPECT_EQ(read_file(moved / "town.BMP"), (std::vector<std::uint8_t>{'O', 'L', 'D'}));

  OpenedFile made;
  ASSERT_EQ(names.create_new(".made.tmp", NewFile::private_temporary, made), Failure::none);
  EXPECT_EQ(files.close(made.handle), Failure::none);
  EXPECT_TRUE(fs::exists(moved / ".made.tmp"));
  OpenedFile again;
  EXPECT_EQ(names.create_new(".made.tmp", NewFile::temporary, again), Failure::exists);

  const Failure renamed = names.rename_new(".written.tmp", "new.BMP");
  const Failure removed = names.remove(".made.tmp");
  opened.directory.reset();
  EXPECT_FALSE(fs::exists(dir / "maps"));
  if (testing::renames_by_the_old_name()) {
    // What this system cannot do is said (Wine's removal answers yes and leaves the file,
    // which the operation looks for and finds), and the files stay as they were.
    EXPECT_NE(renamed, Failure::none);
    EXPECT_NE(removed, Failure::none);
    EXPECT_EQ(read_file(moved / ".written.tmp"), new_bytes);
    EXPECT_TRUE(fs::exists(moved / ".made.tmp"));
    std::printf(
        "not checked: a rename and a removal in a moved directory (Wine makes them by "
        "the name the directory had)\n");
    return;
  }
  EXPECT_EQ(renamed, Failure::none);
  EXPECT_EQ(removed, Failure::none);
  EXPECT_EQ(read_file(moved / "new.BMP"), new_bytes);
  EXPECT_FALSE(fs::exists(moved / ".written.tmp"));
  EXPECT_FALSE(fs::exists(moved / ".made.tmp"));
}

#ifdef _WIN32
// A name that Windows takes for a device wherever it is names the device: the look finds it in
// any directory, the picture is written to it, and nothing of that name is made there.
TEST(FileSystemTest, NameOfADeviceIsTheDeviceInAnyDirectory) {
  const testing::TempDir dir;
  const std::unique_ptr<FileSystem> owned = system_file_system();
  FileSystem& files = *owned;
  for (const char* leaf : {"NUL", "nul.BMP", "Nul .town.BMP"}) {
    SCOPED_TRACE(leaf);
    OpenedDirectory opened;
    ASSERT_EQ(files.open_directory((dir / leaf).string(), opened), Failure::none);
    NameLook look;
    ASSERT_EQ(opened.directory->look(opened.leaf, look), Failure::none);
    EXPECT_EQ(look.kind, NameKind::other);
    OpenedFile device;
    ASSERT_EQ(opened.directory->open_existing(opened.leaf, Opening::as_named, device),
              Failure::none);
    EXPECT_FALSE(device.regular);
    EXPECT_EQ(write_bytes(files, device.handle, {'B', 'M'}), Failure::none);
    EXPECT_EQ(files.close(device.handle), Failure::none);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}
#endif

#ifndef _WIN32
// Each directory has a record of what an interrupt undoes while it is open, and gives it back
// when it closes: a process that saved more pictures, one after another, than there are
// records still has its last save undone.
TEST(FileSystemTest, EveryDirectoryGivesBackItsRecordOfWhatToUndo) {
  const testing::TempDir dir;
  const std::string picture = (dir / "town.BMP").string();
  // The child is this process forked, which makes its file in this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        install_interrupt_handlers();
        const std::unique_ptr<FileSystem> files = system_file_system();
        for (std::size_t save = 0; save <= undo_record_count; ++save) {
          OpenedDirectory earlier;
          if (files->open_directory(picture, earlier) != Failure::none) {
            std::_Exit(2);
          }
        }
        OpenedDirectory opened;
        OpenedFile file;
        if (files->open_directory(picture, opened) != Failure::none ||
            opened.directory->create_new(".undone.tmp", NewFile::temporary, file) !=
                Failure::none) {
          std::_Exit(2);
        }
        {
          const HeldInterrupts held = files->hold_interrupts();
          opened.directory->set_undo(held, Undo::remove_file, file.handle, ".undone.tmp");
        }
        raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The signals this thread blocks now, by number.
std::vector<int> blocked_signals() {
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  std::vector<int> blocked;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&now, signal_number) == 1) {
      blocked.push_back(signal_number);
    }
  }
  return blocked;
}

// A hold keeps the ending signals of its thread waiting until it goes, and then puts back the
// mask it found, with the signals that were blocked before it; moved on, it ends once, when
// the one it went to goes.
TEST(FileSystemTest, AHoldPutsBackTheSignalMaskItFound) {
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, SIGUSR1);
  sigset_t given;
  pthread_sigmask(SIG_BLOCK, &own, &given);  // blocked before the hold, as a program may
  const std::vector<int> before = blocked_signals();
  const std::unique_ptr<FileSystem> files = system_file_system();
  {
    std::optional<HeldInterrupts> moved;
    {
      HeldInterrupts held = files->hold_interrupts();
      moved.emplace(std::move(held));
    }
    const std::vector<int> during = blocked_signals();
    for (const int signal_number : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) {
      EXPECT_NE(std::find(during.begin(), during.end(), signal_number), during.end())
          << "signal " << signal_number << " not held";
    }
  }
  EXPECT_EQ(blocked_signals(), before);
  pthread_sigmask(SIG_SETMASK, &given, nullptr);
}

// Opening an existing file for writing: as the file itself, a link at the name is not followed
// and a pipe nobody reads does not keep the open waiting; through a link, the link is followed.
TEST(FileSystemTest, OpeningAFileItselfNeitherFollowsALinkNorWaitsForAPipe) {
  const testing::TempDir dir;
  const std::vector<std::uint8_t> kept = {'k', 'e', 'p', 't'};
  write_file(dir / "target", kept);
  fs::create_symlink(dir / "target", dir / "link.BMP");
  ASSERT_EQ(mkfifo((dir / "pipe.BMP").c_str(), 0600), 0);

  const std::unique_ptr<FileSystem> owned = system_file_system();
  FileSystem& files = *owned;
  OpenedDirectory opened;
  ASSERT_EQ(files.open_directory((dir / "link.BMP").string(), opened), Failure::none);
  Directory& names = *opened.directory;
  OpenedFile file;
  EXPECT_NE(names.open_existing("link.BMP", Opening::file_itself, file), Failure::none);
  EXPECT_EQ(file.handle, no_handle);
  EXPECT_NE(names.open_existing("pipe.BMP", Opening::file_itself, file), Failure::none);
  EXPECT_NE(names.open_existing("pipe.BMP", Opening::through_link, file), Failure::none);
  EXPECT_EQ(file.handle, no_handle);
  ASSERT_EQ(names.open_existing("link.BMP", Opening::through_link, file), Failure::none);
  EXPECT_TRUE(file.regular);
  EXPECT_EQ(file.size, kept.size());
  EXPECT_EQ(files.close(file.handle), Failure::none);
  opened.directory.reset();
  EXPECT_EQ(read_file(dir / "target"), kept);
  EXPECT_TRUE(fs::is_symlink(dir / "link.BMP"));
}
#endif

}  // namespace
}  // namespace zonepix::platform
