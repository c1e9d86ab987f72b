// Full detail drawn straight into the picture's new file, as the tool does where the file
// system gains from it (ext4, xfs): a disk that is full or a quota that is reached fails the
// run before anything is drawn, a page the system refuses during the drawing ends the run as a
// failed write, and a signal as the drawing begins undoes the save: each time the old picture
// (or its absence) stays as it was, nothing is left beside it, and the messages and status are
// those of a failed or interrupted save. The failures are made by a small ext4 disk where this
// process may mount one, and otherwise by strace's fault injection; a test whose folder's file
// system does not take that way, or that cannot make its failure, says so and is skipped.
#include <gtest/gtest.h>

#ifdef __linux__
#include <linux/magic.h>
#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/platform_support.h"
#include "support/random_bytes.h"
#include "support/reference.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/tool_directory.h"
#endif

namespace zonepix {
namespace {

#ifndef __linux__
TEST(FullDetailFileTest, DrawnIntoTheFileOnLinuxOnly) {
  GTEST_SKIP() << "full detail is drawn into its file on Linux only; elsewhere it is written "
                  "from its buffer, as the save tests check";
}
#else

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::read_file;
using testing::write_file;

// An all-zero map, and an older picture that no run makes.
const std::vector<std::uint8_t> empty_map;
const std::vector<std::uint8_t> older_picture(5'000, 0xA5);

constexpr bool tool_starts_by_itself = ZONEPIX_TOOL_STATIC && !testing::under_address_sanitizer;

const fs::path strace = "/usr/bin/strace";

class FullDetailFileTest : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir_.path(name); }

  // Why strace cannot inject failures into the tool here, or empty where it can.
  std::string strace_missing() const {
    if (testing::runs_under_emulator) {
      return "the tool runs under an emulator";
    }
    if (!fs::exists(strace)) {
      return "strace is not installed";
    }
    if (!tool_starts_by_itself) {
      return "the tool is linked dynamically or run under the sanitizers";
    }
    ProcessOptions probe;
    probe.directory = dir_.directory();
    if (testing::run_process(strace, {"-o", "/dev/null", "true"}, probe).status != 0) {
      return "this process may not trace another";
    }
    return {};
  }

  // Runs the tool at full detail under strace with `injection` (strace's -e inject=...), and
  // gives whether it reserved the picture's file, the call that starts the mapped way.
  // With `threads`, also whether it started a thread to draw on.
  ProcessResult run_injected(const std::string& injection, bool& reserved,
                             bool* threads = nullptr) const {
    const fs::path log = calls_.path() / "calls";
    ProcessOptions options;
    options.directory = dir_.directory();
    ProcessResult result = testing::run_process(
        strace,
        {"-f", "-qq", "-o", log.string(), "-e", "trace=fallocate,madvise,clone,clone3", "-e",
         "inject=" + injection, dir_.program().string(), "town", "5"},
        options);
    const std::vector<std::uint8_t> calls = read_file(log);
    const std::string text(calls.begin(), calls.end());
    reserved = text.find("fallocate(") != std::string::npos;
    if (threads != nullptr) {
      *threads = text.find("clone") != std::string::npos;
    }
    return result;
  }

  // Runs the tool at full detail with a signal injected by `injection`, with and without an
  // older picture: the run ends by that signal, with the new file removed and the older
  // picture, if any, as it was. With `threads`, only where the drawing starts threads.
  void expect_signal_undoes_the_save(const std::string& injection, bool threads) {
    if (const std::string missing = strace_missing(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
    write_file(path("town.MAP"), empty_map);
    for (const bool old : {true, false}) {
      SCOPED_TRACE(old ? "an older picture" : "no older picture");
      fs::remove(path("town.BMP"));
      if (old) {
        write_file(path("town.BMP"), older_picture);
      }
      bool reserved = false;
      bool started = false;
      const ProcessResult result = run_injected(injection, reserved, &started);
      if (!reserved) {
        GTEST_SKIP() << "the test folder's file system does not take full detail into its file";
      }
      if (threads && !started) {
        GTEST_SKIP() << "the run may use one processor only, and draws on one thread";
      }
      EXPECT_EQ(result.out, "Loading town.MAP\n");
      EXPECT_EQ(result.status, 128 + SIGTERM);
      expect_as_before(old);
    }
  }

  // The directory holds the map and, with `old`, the older picture, and nothing else.
  void expect_as_before(bool old, const fs::path& folder = {}) const {
    const fs::path where = folder.empty() ? dir_.directory() : folder;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(where)) {
      if (entry.path().filename() != "lost+found") {
        names.push_back(entry.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    if (old) {
      EXPECT_EQ(read_file(where / "town.BMP"), older_picture);
      EXPECT_EQ(names, (std::vector<std::string>{"town.BMP", "town.MAP"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"town.MAP"}));
    }
  }

  testing::ToolDirectory dir_{ZONEPIX_BINARY};
  testing::TempDir calls_;
};

// A small loop-mounted disk for the length of a test, where this process may make one: ext4
// or btrfs, of `mebibytes`, mounted with `options`.
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, const std::string& kind, std::uintmax_t mebibytes,
            const std::string& options = "loop")
      : where_(where) {
    if (geteuid() != 0) {
      reason_ = "only root may mount a disk";
      return;
    }
    if (testing::runs_under_emulator) {
      reason_ = "the test's children run under the emulator, which cannot start mkfs." + kind;
      return;
    }
    fs::path mkfs;
    for (const char* folder : {"/usr/sbin", "/sbin"}) {
      if (const fs::path candidate = fs::path(folder) / ("mkfs." + kind); fs::exists(candidate)) {
        mkfs = candidate;
      }
    }
    if (mkfs.empty() || !fs::exists("/bin/mount")) {
      reason_ = "mkfs." + kind + " or mount is not installed" +
                (kind == "btrfs" ? " (Debian: btrfs-progs)" : "");
      return;
    }
    const fs::path image = image_dir_.path() / "disk.img";
    fs::create_directory(where_);
    write_file(image, {});
    fs::resize_file(image, mebibytes << 20);
    ProcessOptions quiet;
    quiet.directory = image_dir_.path();
    if (const ProcessResult made = testing::run_process(
            mkfs, {"-q", kind == "btrfs" ? "-f" : "-F", image.string()}, quiet);
        made.status != 0) {
      reason_ = "mkfs." + kind + " failed: " + made.err;
      return;
    }
    const ProcessResult mounted =
        testing::run_process("/bin/mount", {"-o", options, image.string(), where_.string()}, quiet);
    if (mounted.status != 0) {
      reason_ = "no loop device could be mounted: " + mounted.err;
      return;
    }
    mounted_ = true;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) {
      ProcessOptions quiet;
      quiet.directory = image_dir_.path();
      testing::run_process("/bin/umount", {where_.string()}, quiet);
    }
  }
  // Why no disk is mounted, or empty.
  const std::string& reason() const { return reason_; }

 private:
  testing::TempDir image_dir_;
  fs::path where_;
  bool mounted_ = false;
  std::string reason_;
};

// An ext4 disk of 48 MiB is too small for a full-detail picture of 96 MiB.
TEST_F(FullDetailFileTest, AFullDiskFailsBeforeTheDrawingWithTheOldPictureWhole) {
  const SmallDisk disk(path("disk"), "ext4", 48);
  if (!disk.reason().empty()) {
    GTEST_SKIP() << disk.reason();
  }
  for (const bool old : {true, false}) {
    SCOPED_TRACE(old ? "an older picture" : "no older picture");
    fs::remove(path("disk/town.BMP"));
    write_file(path("disk/town.MAP"), empty_map);
    if (old) {
      write_file(path("disk/town.BMP"), older_picture);
    }
    ProcessOptions options;
    options.directory = dir_.directory();
    const ProcessResult result = dir_.run({"disk/town", "5"}, options);
    EXPECT_EQ(result.out, "Loading disk/town.MAP\nSaving disk/town.BMP\n");
    EXPECT_EQ(result.err, "File can't write\n");
    EXPECT_EQ(result.status, 1);
    expect_as_before(old, path("disk"));
  }
}

// On btrfs that compresses, with room for the picture's compressed bytes but not for all of
// them uncompressed, the reservation is refused, and the picture is written from the buffer:
// with and without an older picture, it is the tool's whole picture, and nothing else is left.
TEST_F(FullDetailFileTest, CompressedBtrfsWithoutRoomForTheReservationStillGetsThePicture) {
  const SmallDisk disk(path("disk"), "btrfs", 160, "loop,compress=zstd");
  if (!disk.reason().empty()) {
    GTEST_SKIP() << disk.reason();
  }
  // Bytes that do not compress, leaving less room than the picture's 96 MiB.
  const fs::space_info space = fs::space(path("disk"));
  ASSERT_GT(space.available, std::uintmax_t{70} << 20);
  write_file(path("disk/filler"),
             testing::random_bytes(static_cast<std::size_t>(space.available - (60 << 20)), 7));
  sync();
  write_file(path("disk/town.MAP"), empty_map);
  const std::vector<std::uint8_t> expected = testing::uniform_bmp(6'144, 8'192, 0x1084);
  for (const bool old : {false, true}) {
    SCOPED_TRACE(old ? "an older picture" : "no older picture");
    if (old) {
      write_file(path("disk/town.BMP"), older_picture);
    }
    const ProcessResult result = dir_.run({"disk/town", "5"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(read_file(path("disk/town.BMP")) == expected);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path("disk"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "town.BMP", "town.MAP"}));
  }
}

// A quota, a full disk and the file-size limit met when the picture's size is reserved, and
// a reservation that the file system claims but does not make (the drawing then meets a
// page the system refuses), each with and without an older picture.
TEST_F(FullDetailFileTest, NoRoomOrARefusedPageEndsTheRunAsAFailedWrite) {
  if (const std::string missing = strace_missing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  write_file(path("town.MAP"), empty_map);
  const char* const injections[] = {"fallocate:error=EDQUOT", "fallocate:error=ENOSPC",
                                    "fallocate:error=EFBIG", "fallocate:retval=0"};
  for (const char* injection : injections) {
    for (const bool old : {true, false}) {
      SCOPED_TRACE(std::string(injection) + (old ? ", an older picture" : ", no older picture"));
      fs::remove(path("town.BMP"));
      if (old) {
        write_file(path("town.BMP"), older_picture);
      }
      bool reserved = false;
      const ProcessResult result = run_injected(injection, reserved);
      if (!reserved) {
        GTEST_SKIP() << "the test folder's file system does not take full detail into its file";
      }
      EXPECT_EQ(result.out, "Loading town.MAP\nSaving town.BMP\n");
      EXPECT_EQ(result.err, "File can't write\n");
      EXPECT_EQ(result.status, 1);
      expect_as_before(old);
    }
  }
}

// A signal as the drawing into the mapped file begins (when the mapping is advised, the run's
// first such advice: nothing else is allocated large enough for one before) undoes the save.
TEST_F(FullDetailFileTest, ASignalAsTheDrawingBeginsUndoesTheSave) {
  expect_signal_undoes_the_save("madvise:signal=SIGTERM:when=1", false);
}

// So does a signal while the threads draw (sent as the first of them is started, and taken
// once it runs).
TEST_F(FullDetailFileTest, ASignalWhileThreadsDrawUndoesTheSave) {
  expect_signal_undoes_the_save("clone,clone3:signal=SIGTERM:when=1", true);
}

// Where the system starts fewer threads than asked for (a limit on a user's processes), or
// none, the threads it did start and this one draw the whole picture: every row of a map of
// random bytes as it should be.
TEST_F(FullDetailFileTest, ThreadsRefusedLeaveTheDrawingToTheOthers) {
  if (const std::string missing = strace_missing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const std::vector<std::uint8_t> map = testing::random_bytes(testing::map_size, 25);
  write_file(path("town.MAP"), map);
  const std::vector<std::uint8_t> expected = testing::bmp_of(testing::full_detail_picture(map));
  for (const char* refused : {"2+", "1+"}) {
    SCOPED_TRACE(refused);
    bool reserved = false;
    bool threads = false;
    const ProcessResult result =
        run_injected(std::string("clone,clone3:error=EAGAIN:when=") + refused, reserved, &threads);
    if (!reserved) {
      GTEST_SKIP() << "the test folder's file system does not take full detail into its file";
    }
    if (!threads) {
      GTEST_SKIP() << "the run may use one processor only, and draws on one thread";
    }
    EXPECT_EQ(result.out, "Loading town.MAP\nSaving town.BMP\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(read_file(path("town.BMP")) == expected);
  }
}

// On tmpfs, drawing into the mapping pays only where the drawing has four threads or more: on
// fewer processors the buffer is written, and the picture's size is never reserved; on four
// it is drawn into the mapped file. Either way the one new file made is the one the picture
// goes to (the directory's file system is known before anything is made), and it is the
// picture of the map.
TEST_F(FullDetailFileTest, OnTmpfsTheWayDependsOnTheThreads) {
  if (const std::string missing = strace_missing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  struct statfs shm {};
  if (statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable tmpfs at /dev/shm";
  }
  std::string folder = "/dev/shm/zonepix-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::vector<std::uint8_t> map = testing::random_bytes(testing::map_size, 26);
  write_file(fs::path(folder) / "town.MAP", map);
  const std::vector<std::uint8_t> expected = testing::bmp_of(testing::full_detail_picture(map));
  for (const int processors : {1, 4}) {
    SCOPED_TRACE(processors);
    const testing::KeptToProcessors kept(processors);
    if (!kept.kept()) {
      fs::remove_all(folder);
      GTEST_SKIP() << "this process may not run on " << processors << " processors";
    }
    fs::remove(fs::path(folder) / "town.BMP");
    const fs::path log = calls_.path() / "calls";
    ProcessOptions options;
    options.directory = folder;
    const ProcessResult result = testing::run_process(
        strace,
        {"-f", "-qq", "-o", log.string(), "-e", "trace=fallocate,writev,openat",
         dir_.program().string(), "town", "5"},
        options);
    const std::vector<std::uint8_t> calls = read_file(log);
    const std::string text(calls.begin(), calls.end());
    EXPECT_EQ(result.status, 0);
    const bool mapped = processors >= 4;
    EXPECT_EQ(text.find("fallocate(") != std::string::npos, mapped);
    EXPECT_EQ(text.find("writev(") != std::string::npos, !mapped);
    std::size_t created = 0;
    for (std::size_t at = 0; (at = text.find("O_CREAT", at)) != std::string::npos; ++at) {
      ++created;
    }
    EXPECT_EQ(created, 1u) << text;
    EXPECT_TRUE(read_file(fs::path(folder) / "town.BMP") == expected);
  }
  fs::remove_all(folder);
}

// A real file-size limit below the picture's size, with the file-size signal at a shell's
// default action: the reservation fails, the run ends as a failed write, nothing is left.
TEST_F(FullDetailFileTest, FileSizeLimitEndsTheRunAsAFailedWrite) {
  if (!testing::has_resource_limits) {
    GTEST_SKIP() << testing::no_resource_limits;
  }
  write_file(path("town.MAP"), empty_map);
  for (const bool old : {true, false}) {
    SCOPED_TRACE(old ? "an older picture" : "no older picture");
    fs::remove(path("town.BMP"));
    if (old) {
      write_file(path("town.BMP"), older_picture);
    }
    ProcessOptions options;
    options.file_size_limit = 1u << 20;
    const ProcessResult result = dir_.run({"town", "5"}, options);
    EXPECT_EQ(result.out, "Loading town.MAP\nSaving town.BMP\n");
    EXPECT_EQ(result.err, "File can't write\n");
    EXPECT_EQ(result.status, 1);
    expect_as_before(old);
  }
}

// Without a failure, the file drawn into is the picture, and replaces the older one.
TEST_F(FullDetailFileTest, TheFileDrawnIntoIsThePicture) {
  write_file(path("town.MAP"), empty_map);
  write_file(path("town.BMP"), older_picture);
  ProcessOptions options;
  const ProcessResult result = dir_.run({"town", "5"}, options);
  EXPECT_EQ(result.out, "Loading town.MAP\nSaving town.BMP\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(read_file(path("town.BMP")) == testing::uniform_bmp(6'144, 8'192, 0x1084));
}

#endif

}  // namespace
}  // namespace zonepix
