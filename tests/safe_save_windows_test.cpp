// What the built tool promises about the picture it saves, on Windows: an older picture is
// replaced whole or written in place as its kind asks, and two runs saving one name at once
// leave one whole picture. The conditions that Windows cannot make for a test are skipped
// with the reason.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/platform_support.h"
#include "support/reference.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace zonepix {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::read_file;
using testing::TempDir;
using testing::uniform_bmp;
using testing::write_file;

constexpr std::size_t map_size = 22'784;

// An empty map is all zero bytes: every pixel at every scale is levels 4, 4, 4.
const std::vector<std::uint8_t> empty_map;
// Scale 1 gives 128 x 128 pixels of two bytes each, and levels 4, 4, 4 pack as 4 << 10 | 4 << 5 |
// 4 = 0x1084.
const std::vector<std::uint8_t> scale1_of_empty = uniform_bmp(128, 128, 0x1084);
// Differs from every expected picture in both size and bytes, so a comparison tells an untouched
// file from a saved one.
const std::vector<std::uint8_t> older_picture(5'000, 0xA5);

// GoogleTest builds a new fixture for each test, so no files pass from one test to the next
// through dir_.
class SafeSaveTest : public ::testing::Test {
 protected:
  // The options come by value, and their directory is always overwritten, so bare names such as
  // "town" are looked up in the test's own folder.
  ProcessResult run(const std::vector<std::string>& arguments, ProcessOptions options = {}) {
    options.directory = dir_.path();
    return testing::run_process(ZONEPIX_BINARY, arguments, options);
  }
  fs::path path(const std::string& name) const { return dir_ / name; }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified. Sorting by character code puts capitals first, so "town.MAP"
    // comes before "town.alt" in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The three write bits change together, which leaves the file with none of them or all of them;
  // its other permissions stay as they were.
  void make_read_only(const std::string& name, bool read_only) {
    fs::permissions(path(name),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    read_only ? fs::perm_options::remove : fs::perm_options::add);
  }

  TempDir dir_;
};

TEST_F(SafeSaveTest, ConsoleThatIsGoneDoesNotStopTheConversion) {
  write_file(path("town.MAP"), empty_map);
  ProcessOptions options;
  options.output_reader_closed = true;
  const ProcessResult result = run({"town", "1"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(path("town.BMP")), scale1_of_empty);
}

TEST_F(SafeSaveTest, OlderPictureIsReplacedOrWrittenInPlaceAsItsKindAsks) {
  write_file(path("town.MAP"), empty_map);
  // One row of the table: set_up runs after the folder has been emptied down to town.MAP, and
  // check receives the result of the run that follows.
  struct Case {
    const char* what;
    std::function<void()> set_up;
    std::function<void(const ProcessResult&)> check;
  };
  const auto saved = [&](const ProcessResult& result) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path("town.BMP")), scale1_of_empty);
  };
  // Shared by the rows: a set_up stores the identity of the older file here, and the check of the
  // same row compares it with the file now under that name.
  FileIdentity before;
  const Case cases[] = {
      {"a new picture is made", [] {}, saved},
      {"an older picture is replaced by a new file",
       [&] {
         write_file(path("town.BMP"), older_picture);
         before = testing::file_identity(path("town.BMP"));
       },
       [&](const ProcessResult& result) {
         saved(result);
         EXPECT_NE(testing::file_identity(path("town.BMP")), before);
       }},
      {"a picture with a second name is written in place",
       [&] {
         write_file(path("town.BMP"), older_picture);
         // Both names lead to one file. Had the tool put a new file under town.BMP, other.BMP
         // would still hold the older bytes, so the check reads both names.
         fs::create_hard_link(path("town.BMP"), path("other.BMP"));
         before = testing::file_identity(path("town.BMP"));
       },
       [&](const ProcessResult& result) {
         saved(result);
         EXPECT_EQ(testing::file_identity(path("town.BMP")), before);
         EXPECT_EQ(read_file(path("other.BMP")), scale1_of_empty);
       }},
      {"a read-only picture is refused and left alone",
       [&] {
         write_file(path("town.BMP"), older_picture);
         make_read_only("town.BMP", true);
       },
       [&](const ProcessResult& result) {
         EXPECT_EQ(result.err, "File can't open\n");
         EXPECT_EQ(result.status, 1);
         EXPECT_EQ(read_file(path("town.BMP")), older_picture);
         // Windows can refuse to delete a read-only file, so the bit is cleared before the folder
         // is emptied again.
         make_read_only("town.BMP", false);
       }},
      {"a symbolic link is written through and stays",
       [&] {
         write_file(path("target.BMP"), older_picture);
         // The target is relative, so it is resolved from the folder that holds the link.
         fs::create_symlink("target.BMP", path("town.BMP"));
       },
       [&](const ProcessResult& result) {
         EXPECT_EQ(result.status, 0);
         EXPECT_TRUE(fs::is_symlink(path("town.BMP")));
         EXPECT_EQ(read_file(path("target.BMP")), scale1_of_empty);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row is recognised by the word "symbolic" in its description, so rewording that text
    // would turn this check off. GTEST_SKIP would leave the whole test, so the row is only
    // reported and passed over.
    if (std::string(c.what).find("symbolic") != std::string::npos &&
        !testing::can_make_symlinks()) {
      std::printf("not checked: %s (%s)\n", c.what, testing::no_symlinks);
      continue;
    }
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "town.MAP") {
        fs::remove(entry.path());
      }
    }
    c.set_up();
    c.check(run({"town", "1"}));
    for (const std::string& name : listing()) {
      EXPECT_EQ(name.find(".zonepix-"), std::string::npos) << name << " was left behind";
    }
  }
}

TEST_F(SafeSaveTest, RunsSavingOneNameAtOnceLeaveOneWholePicture) {
  // town.MAP is empty; in town.alt every tile pixel is 0x7E, which gives 0x7F9D at scale 4.
  // Both maps give the picture town.BMP.
  write_file(path("town.MAP"), empty_map);
  // The first 12,288 bytes become 0x7E and the remaining 10,496 stay zero.
  std::vector<std::uint8_t> bright(map_size, 0);
  std::fill(bright.begin(), bright.begin() + 12'288, 0x7E);
  write_file(path("town.alt"), bright);
  // The two results differ in size as well as colour: 100,663,350 bytes against 2,097,206, headers
  // included.
  const std::vector<std::uint8_t> first = uniform_bmp(6'144, 8'192, 0x1084);
  const std::vector<std::uint8_t> second = uniform_bmp(1'024, 1'024, 0x7F9D);
  // The picture is not removed between rounds, so the first round starts without town.BMP and the
  // later ones save over an existing one.
  for (int round = 0; round < 3; ++round) {
    ProcessResult a;
    ProcessResult b;
    // The thread writes only b, and b is not read until after join(), so the results need no lock.
    std::thread other([&] { b = run({"town.alt", "4"}); });
    a = run({"town.MAP", "5"});
    other.join();
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    const std::vector<std::uint8_t> picture = read_file(path("town.BMP"));
    // Either run may be the last to save, so both pictures are accepted, but nothing in between.
    EXPECT_TRUE(picture == first || picture == second)
        << "a mixed picture of " << picture.size() << " bytes";
    EXPECT_EQ(listing(), (std::vector<std::string>{"town.BMP", "town.MAP", "town.alt"}));
  }
}

// Whether a temporary picture exists in `folder`.
bool has_temporary(const fs::path& folder) {
  // With an error code, a folder that cannot be opened gives an end iterator, so the answer is
  // false instead of an exception.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test.
    if (entry.path().filename().string().rfind(".zonepix-", 0) == 0) {
      return true;
    }
  }
  return false;
}

TEST_F(SafeSaveTest, InterruptDuringTheSaveLeavesAWholePictureAndNothingElse) {
  // Windows' counterpart of a signal: Ctrl+Break, sent to a process group of the tool's own so
  // that the test and its runner are not interrupted with it.
  write_file(path("town.MAP"), empty_map);
  write_file(path("town.BMP"), older_picture);
  // The quotes keep a path with spaces as one argument. CreateProcessW may write into its command
  // line, hence a modifiable string. Scale 5 writes about 100 MB, which gives the loop below time
  // to see the temporary picture.
  std::wstring command = L"\"" + fs::path(ZONEPIX_BINARY).wstring() + L"\" town 5";
  const std::wstring directory = dir_.path().wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // The new group's id is the tool's process id, which is what GenerateConsoleCtrlEvent takes.
  // Ctrl+C is disabled in such a group, so Ctrl+Break is sent.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                             CREATE_NEW_PROCESS_GROUP, nullptr, directory.c_str(), &startup,
                             &started));
  // As soon as the temporary picture appears, Ctrl+Break is sent.
  bool appeared = false;
  bool sent = false;
  const ULONGLONG give_up = GetTickCount64() + 20'000;
  // A wait of zero milliseconds only asks whether the tool still runs. The loop ends when the
  // temporary picture is seen, the tool exits or 20 seconds pass.
  while (GetTickCount64() < give_up && WaitForSingleObject(started.hProcess, 0) == WAIT_TIMEOUT) {
    if (has_temporary(dir_.path())) {
      appeared = true;
      sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, started.dwProcessId) != 0;
      break;
    }
  }
  if (appeared && !sent) {
    TerminateProcess(started.hProcess, 1);
  }
  // The exit code is final only once the process has ended; before that GetExitCodeProcess reports
  // STILL_ACTIVE.
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(started.hProcess, &status);
  // Both handles are closed before the first ASSERT or skip, since either one returns from the
  // test at once.
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  ASSERT_TRUE(appeared) << "the temporary picture never showed";
  // This comes before the checks on files, because a tool ended by TerminateProcess gets no chance
  // to remove its temporary picture.
  if (!sent) {
    GTEST_SKIP() << "this console cannot send Ctrl+Break to another process (Wine cannot, "
                    "where the standard streams are no console)";
  }
  // This is the exit code of a process ended by the default Ctrl+Break handling; the older picture
  // must then be intact.
  if (status == STATUS_CONTROL_C_EXIT) {
    EXPECT_EQ(read_file(path("town.BMP")), older_picture);
  } else {
    // The interrupt came after the picture was in place.
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(read_file(path("town.BMP")) == uniform_bmp(6'144, 8'192, 0x1084));
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"town.BMP", "town.MAP"}));
}

// The conditions of the POSIX tests that this system cannot make.
TEST(SafeSaveSkipsTest, FileSizeLimitIsAFailedWrite) {
  GTEST_SKIP() << testing::no_resource_limits;
}
// These tests use TEST without the fixture, so no temporary folder is made just to skip.
TEST(SafeSaveSkipsTest, FullDiskLeavesTheOlderPicture) {
  GTEST_SKIP() << "the tests cannot mount a small file system to fill on this system";
}
TEST(SafeSaveSkipsTest, DirectoryThatTakesNoNewFileHasItsPictureWrittenInPlace) {
  GTEST_SKIP() << testing::no_posix_permissions;
}
TEST(SafeSaveSkipsTest, PipeThatIsTheMapIsRefusedAtOnce) {
  GTEST_SKIP() << "a pipe cannot have a name in a directory on this system";
}

}  // namespace
}  // namespace zonepix
