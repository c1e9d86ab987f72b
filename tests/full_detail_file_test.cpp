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
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/loop_disk.h"
#include "support/platform_support.h"
#include "support/random_bytes.h"
#include "support/reference.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/tool_directory.h"
#include "support/waiting.h"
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
    // A crash would leave a core file where the shell allows one.
    options.core_file_limit = 0;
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
  void expect_signal_undoes_the_save(const std::string& injection, bool threads,
                                     int signal_number = SIGTERM) {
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
      EXPECT_EQ(result.status, 128 + signal_number);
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

// An ext4 disk of 48 MiB is too small for a full-detail picture of 96 MiB.
TEST_F(FullDetailFileTest, AFullDiskFailsBeforeTheDrawingWithTheOldPictureWhole) {
  const testing::LoopDisk disk(path("disk"), "ext4", 48);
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
  const testing::LoopDisk disk(path("disk"), "btrfs", 160, {}, "loop,compress=zstd");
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

#ifdef CONVERT_AT_ONCE_BINARY
// Conversions at full detail on four threads of one process at once, through the library as a
// program calls it, each map into a folder of its own that holds an older picture. The
// reservation of one of them is claimed but not made (strace's injection), so that its
// drawing meets a page the system refuses: that one fails as a failed write, with its older
// picture whole and nothing beside it, and the others put their pictures in place, each its
// map's, byte for byte.
TEST_F(FullDetailFileTest, ARefusedPageFailsOnlyItsOwnOfManyConversionsAtOnce) {
  if (const std::string missing = strace_missing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  constexpr int count = 4;
  constexpr int chosen = 2;
  // Each thread's first reservation made to succeed without reserving anything.
  const char* const injection = "inject=fallocate:retval=0:when=1";
  const std::string log = (calls_.path() / "calls").string();
  std::vector<std::string> arguments = {"-f",
                                        "-qq",
                                        "-o",
                                        log,
                                        "-e",
                                        "trace=fallocate",
                                        "-e",
                                        injection,
                                        CONVERT_AT_ONCE_BINARY,
                                        std::to_string(chosen)};
  std::array<std::vector<std::uint8_t>, count> maps;
  for (int i = 0; i < count; ++i) {
    const fs::path folder = path(std::to_string(i));
    fs::create_directory(folder);
    const auto at = static_cast<std::size_t>(i);
    maps[at] = testing::random_bytes(testing::map_size, 40 + static_cast<std::uint32_t>(i));
    write_file(folder / "town.MAP", maps[at]);
    write_file(folder / "town.BMP", older_picture);
    arguments.push_back(folder.string());
  }
  ProcessOptions options;
  options.directory = dir_.directory();
  const ProcessResult result = testing::run_process(strace, arguments, options);
  const std::vector<std::uint8_t> calls = read_file(log);
  const std::string text(calls.begin(), calls.end());
  // A scratch file's reservation on each of the other threads, and one for each picture.
  std::size_t reservations = 0;
  for (std::size_t at = 0; (at = text.find("fallocate(", at)) != std::string::npos; ++at) {
    ++reservations;
  }
  // Where no picture's size is reserved, every conversion writes its picture from a buffer.
  if (result.status == 0 && reservations < 2 * count - 1) {
    GTEST_SKIP() << "the test folder's file system does not take full detail into its file";
  }
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "ok\nok\nFile can't write\nok\n");
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const fs::path folder = path(std::to_string(i));
    if (i == chosen) {
      expect_as_before(true, folder);
      continue;
    }
    EXPECT_TRUE(read_file(folder / "town.BMP") ==
                testing::bmp_of(testing::full_detail_picture(maps[static_cast<std::size_t>(i)])));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"town.BMP", "town.MAP"}));
  }
}
#endif

// Whether the system makes files without a name in `folder`, as the save does where it can.
bool makes_unnamed_files(const fs::path& folder) {
  const int file = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file < 0) {
    return false;
  }
  close(file);
  return true;
}

const char* const named_temporary =
    "the test folder's file system makes no file without a name: there the picture is drawn "
    "into a named temporary file, which SIGKILL leaves behind";

// SIGKILL, which no handler sees, as the drawing begins and while the threads draw: the
// picture has no name yet, and goes with the process.
TEST_F(FullDetailFileTest, SigkillDuringTheDrawingLeavesNothing) {
  if (!makes_unnamed_files(dir_.directory())) {
    GTEST_SKIP() << named_temporary;
  }
  expect_signal_undoes_the_save("madvise:signal=SIGKILL:when=1", false, SIGKILL);
  expect_signal_undoes_the_save("clone,clone3:signal=SIGKILL:when=1", true, SIGKILL);
}

// A crash (a fault signal) during the drawing ends the run by it with nothing left.
TEST_F(FullDetailFileTest, ACrashDuringTheDrawingLeavesNothing) {
  expect_signal_undoes_the_save("madvise:signal=SIGSEGV:when=1", false, SIGSEGV);
}

// Without /proc (a container that mounts none), a file without a name could not be linked
// later: none is kept, and the picture is drawn into a named temporary file as on a file
// system without such files. A signal as the drawing begins removes it; a run left alone puts
// it in place. The tool runs in a mount namespace of its own with an empty /proc.
TEST_F(FullDetailFileTest, WithoutProcTheNamedTemporaryFileIsUndoneOrPutInPlace) {
  if (const std::string missing = strace_missing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const fs::path unshare = "/usr/bin/unshare";
  if (geteuid() != 0 || !fs::exists(unshare)) {
    GTEST_SKIP() << "only root may hide /proc from the tool (in a mount namespace of unshare)";
  }
  write_file(path("town.MAP"), empty_map);
  write_file(path("town.BMP"), older_picture);
  const fs::path log = calls_.path() / "calls";
  const auto run_without_proc = [&](const std::vector<std::string>& strace_options) {
    std::vector<std::string> arguments = {"-f",         "-qq", "-o",
                                          log.string(), "-e",  "trace=fallocate,madvise,openat"};
    arguments.insert(arguments.end(), strace_options.begin(), strace_options.end());
    arguments.insert(arguments.end(),
                     {unshare.string(), "-m", "/bin/sh", "-c",
                      "mount -t tmpfs none /proc && exec " + dir_.program().string() + " town 5"});
    ProcessOptions options;
    options.directory = dir_.directory();
    const ProcessResult result = testing::run_process(strace, arguments, options);
    const std::vector<std::uint8_t> calls = read_file(log);
    return std::pair(result, std::string(calls.begin(), calls.end()));
  };
  const auto [interrupted, interrupted_calls] =
      run_without_proc({"-e", "inject=madvise:signal=SIGTERM:when=1"});
  if (interrupted.err.find("unshare:") != std::string::npos ||
      interrupted.err.find("mount:") != std::string::npos) {
    GTEST_SKIP() << "this system hides no /proc in a mount namespace: " << interrupted.err;
  }
  if (interrupted_calls.find("fallocate(") == std::string::npos) {
    GTEST_SKIP() << "the test folder's file system does not take full detail into its file";
  }
  EXPECT_NE(interrupted_calls.find(".zonepix-"), std::string::npos) << interrupted_calls;
  EXPECT_EQ(interrupted.status, 128 + SIGTERM);
  expect_as_before(true);
  const auto [left_alone, calls] = run_without_proc({});
  EXPECT_EQ(left_alone.status, 0) << left_alone.err;
  EXPECT_NE(calls.find(".zonepix-"), std::string::npos) << calls;
  EXPECT_TRUE(read_file(path("town.BMP")) == testing::uniform_bmp(6'144, 8'192, 0x1084));
}

// A memory control group of its own for the length of a test, where this process may make
// one, with a limit of `bytes`; a process that runs `enter()` as its first command joins it.
class MemoryGroup {
 public:
  explicit MemoryGroup(std::uint64_t bytes) {
    if (geteuid() != 0) {
      reason_ = "only root may make a memory control group";
      return;
    }
    // The unified hierarchy where it has the memory controller, else the memory hierarchy of
    // the first version.
    std::string limit = "memory.max";
    fs::path root = "/sys/fs/cgroup";
    if (text_of(root / "cgroup.subtree_control").find("memory") == std::string::npos) {
      root = "/sys/fs/cgroup/memory";
      limit = "memory.limit_in_bytes";
    }
    if (!fs::exists(root / "cgroup.procs")) {
      reason_ = "no memory controller is mounted under /sys/fs/cgroup";
      return;
    }
    std::error_code error;
    where_ = root / ("zonepix-test-" + std::to_string(getpid()));
    if (!fs::create_directory(where_, error) || !fs::exists(where_ / limit)) {
      reason_ = "this process may not make a memory control group in " + root.string();
      where_.clear();
      return;
    }
    const std::string text = std::to_string(bytes);
    std::ofstream(where_ / limit) << text << std::flush;
    // No swap either, where the system has some.
    const std::pair<const char*, std::string> no_swap[] = {{"memory.swap.max", "0"},
                                                           {"memory.memsw.limit_in_bytes", text}};
    for (const auto& [swap, value] : no_swap) {
      if (fs::exists(where_ / swap)) {
        std::ofstream(where_ / swap) << value << std::flush;
      }
    }
    if (text_of(where_ / limit).rfind(text, 0) != 0) {
      reason_ = "the memory control group takes no limit of " + text + " bytes";
    }
  }
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;
  ~MemoryGroup() {
    if (!where_.empty()) {
      // A process killed in it leaves it only once the system has reaped it.
      std::error_code error;
      testing::wait_until([&] { return fs::remove(where_, error) || error.value() != EBUSY; });
    }
  }
  // Why no group was made, or empty.
  const std::string& reason() const { return reason_; }
  // A shell command that moves the shell into the group.
  std::string enter() const { return "echo $$ > " + (where_ / "cgroup.procs").string(); }
  // How many processes the system killed in the group for its limit.
  int kills() const {
    for (const char* events : {"memory.events", "memory.oom_control"}) {
      const std::string text = text_of(where_ / events);
      if (const std::size_t at = text.find("oom_kill "); at != std::string::npos) {
        return std::stoi(text.substr(at + 9));
      }
    }
    return 0;
  }

 private:
  // What a file of the control group says, or nothing where it is missing.
  static std::string text_of(const fs::path& file) {
    std::ifstream stream(file);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  }

  fs::path where_;
  std::string reason_;
};

// An out-of-memory kill during a full-detail save leaves nothing but the older picture, byte
// for byte. On tmpfs, whose pages no memory limit can write back, a control group's limit far
// below the picture's size ends the run with SIGKILL once the picture's file is made and
// filling (its reservation, or the drawing); on a disk the system would write the pages back
// instead. strace stays outside the group, so that the kill can only fall on the tool.
TEST_F(FullDetailFileTest, OutOfMemoryKillDuringTheSaveLeavesNothing) {
  if (const std::string missing = strace_missing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  struct statfs shm {};
  if (statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable tmpfs at /dev/shm";
  }
  if (!makes_unnamed_files("/dev/shm")) {
    GTEST_SKIP() << named_temporary;
  }
  const testing::KeptToProcessors kept(4);
  if (!kept.kept()) {
    GTEST_SKIP() << "this process may not run on 4 processors, where tmpfs takes full detail "
                    "into its file";
  }
  std::string folder = "/dev/shm/zonepix-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  write_file(fs::path(folder) / "town.MAP", empty_map);
  std::string skipped;
  for (const bool old : {true, false}) {
    SCOPED_TRACE(old ? "an older picture" : "no older picture");
    fs::remove(fs::path(folder) / "town.BMP");
    if (old) {
      write_file(fs::path(folder) / "town.BMP", older_picture);
    }
    const MemoryGroup group(16u << 20);
    if (!group.reason().empty()) {
      skipped = group.reason();
      break;
    }
    const fs::path log = calls_.path() / "calls";
    ProcessOptions options;
    options.directory = folder;
    const ProcessResult result = testing::run_process(
        strace,
        {"-f", "-qq", "-o", log.string(), "-e", "trace=openat", "/bin/sh", "-c",
         group.enter() + " && exec " + dir_.program().string() + " town 5"},
        options);
    const std::vector<std::uint8_t> calls = read_file(log);
    const std::string text(calls.begin(), calls.end());
    if (group.kills() == 0 || text.find("O_TMPFILE, 0") == std::string::npos) {
      skipped = "the run was not killed for its memory once its picture's file was made (status " +
                std::to_string(result.status) + ")";
      break;
    }
    EXPECT_EQ(result.status, 128 + SIGKILL);
    expect_as_before(old, folder);
  }
  fs::remove_all(folder);
  if (!skipped.empty()) {
    GTEST_SKIP() << skipped;
  }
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
    for (const char* making : {"O_CREAT", "O_TMPFILE"}) {
      for (std::size_t at = 0; (at = text.find(making, at)) != std::string::npos; ++at) {
        ++created;
      }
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
