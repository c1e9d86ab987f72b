// What the built tool promises about the picture it saves, under the conditions a user meets:
// a closed console, a file-size limit, a full disk, links, permissions and attributes, signals
// during the save, two runs saving one name at once, names changed under the run, and every
// system call of the save failing in turn. An older picture is either replaced whole, with
// everything it showed, or left as it was, and nothing is left behind. Each system runs what
// it can make and names what it skips.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/loop_disk.h"
#include "support/platform_support.h"
#include "support/reference.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/tool_directory.h"
#include "support/waiting.h"

namespace zonepix {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::read_file;
using testing::TempDir;
using testing::uniform_bmp;
using testing::write_file;

using testing::map_size;

// An empty map is all zero bytes: every pixel at every scale is levels 4, 4, 4.
const std::vector<std::uint8_t> empty_map;
const std::vector<std::uint8_t> scale1_of_empty = uniform_bmp(128, 128, 0x1084);
// An older picture that no run of these tests makes.
const std::vector<std::uint8_t> older_picture(5'000, 0xA5);

// A statically linked tool makes no system call of its own before main(): a dynamically
// linked one opens its libraries first, which a descriptor limit or an injected failure of
// the sweep would hit instead of the save. Under the sanitizers, the tool cannot be traced.
constexpr bool tool_starts_by_itself = ZONEPIX_TOOL_STATIC && !testing::under_address_sanitizer;
constexpr const char* tool_loads_libraries =
    "the tool is linked dynamically or run under the sanitizers, and loads its libraries first";

#ifdef _WIN32
bool is_root() {
  return false;
}
constexpr const char* no_shared_sticky = "this system has no sticky directories";
#else
constexpr std::uint32_t nobody = 65'534;
bool is_root() {
  return geteuid() == 0;
}
#endif

#ifdef __linux__
// Makes the directory `folder` append-only (chattr +a), or no longer; false where the process
// may not (root only, on ext4, xfs and the like).
bool set_append_only(const fs::path& folder, bool on) {
  const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  int flags = 0;
  bool set = directory >= 0 && ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  set = set && ioctl(directory, FS_IOC_SETFLAGS, &flags) == 0;
  if (directory >= 0) {
    close(directory);
  }
  return set;
}
#endif

// Whether a temporary picture exists in `folder`.
bool has_temporary(const fs::path& folder) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().filename().string().rfind(".zonepix-", 0) == 0) {
      return true;
    }
  }
  return false;
}

#ifdef __linux__
// Whether the process `process_id` holds a file without a name made in `folder` open: the
// system shows it as "FOLDER/#INODE (deleted)".
bool holds_unnamed_file(int process_id, const fs::path& folder) {
  std::error_code ignored;
  const std::string prefix = fs::canonical(folder, ignored).string() + "/#";
  const std::string deleted = " (deleted)";
  const fs::path descriptors = "/proc/" + std::to_string(process_id) + "/fd";
  for (const auto& entry : fs::directory_iterator(descriptors, ignored)) {
    const std::string target = fs::read_symlink(entry.path(), ignored).string();
    if (target.rfind(prefix, 0) == 0 && target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
      return true;
    }
  }
  return false;
}
#else
bool holds_unnamed_file(int /*process_id*/, const fs::path& /*folder*/) {
  return false;
}
#endif

// Whether the process `process_id` is writing a new picture beside the picture in `folder`:
// a temporary file there, or a file without a name made there.
bool has_new_file(int process_id, const fs::path& folder) {
  return has_temporary(folder) || holds_unnamed_file(process_id, folder);
}

// The working directory of one test, and what the tool leaves in it.
class SafeSaveTest : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& arguments, ProcessOptions options = {}) {
#ifndef _WIN32
    if (unprivileged_) {
      options.user = nobody;
    }
#endif
    return dir_.run(arguments, options);
  }

  // Runs the tool as an ordinary user would, with file permissions that apply to it: as root,
  // the child is started as the user nobody, which then owns the working directory, from a
  // copy of the tool in a directory that nobody may enter. False, with the reason, where
  // nobody cannot reach the test's directories.
  bool run_unprivileged() {
#ifndef _WIN32
    if (!is_root()) {
      return true;
    }
    tool_dir_.emplace();
    for (const fs::path& folder : {dir_.directory(), tool_dir_->path()}) {
      for (fs::path at = folder.parent_path(); !at.empty(); at = at.parent_path()) {
        struct stat status {};
        if (stat(at.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
          unreachable_ = at.string() + " is closed to other users";
          return false;
        }
        if (at == at.root_path()) {
          break;
        }
      }
    }
    chmod(tool_dir_->path().c_str(), 0755);
    const fs::path tool = tool_dir_->path() / fs::path(ZONEPIX_BINARY).filename();
    fs::copy_file(ZONEPIX_BINARY, tool);
    chmod(tool.c_str(), 0755);
    dir_.use_program(tool);
    unprivileged_ = true;
    EXPECT_EQ(chown(dir_.directory().c_str(), nobody, nobody), 0);
#endif
    return true;
  }
  // Gives a file the tool is to treat as its own to the user it runs as.
  void own([[maybe_unused]] const std::string& name) {
#ifndef _WIN32
    if (unprivileged_) {
      ASSERT_EQ(lchown(path(name).c_str(), nobody, nobody), 0);
    }
#endif
  }

  fs::path path(const std::string& name) const {
    return dir_.path(name);
  }
  std::vector<std::string> listing(const std::string& folder = "") const {
    return dir_.listing(folder);
  }
  // Removes everything but the map files.
  void clear() {
    dir_.clear_all_but({"town.MAP", "town.map"});
  }
  void expect_no_temporary(const std::string& folder = "") const {
    for (const std::string& name : listing(folder)) {
      EXPECT_EQ(name.find(".zonepix-"), std::string::npos) << name << " was left behind";
    }
  }

  testing::ToolDirectory dir_{ZONEPIX_BINARY};
  std::optional<TempDir> tool_dir_;
  bool unprivileged_ = false;
  std::string unreachable_;
};

TEST_F(SafeSaveTest, ConsoleThatIsGoneDoesNotStopTheConversion) {
  write_file(path("town.MAP"), empty_map);
  const struct {
    const char* what;
    bool reader_closed;
    const char* output_file;
  } cases[] = {{"a pipe whose reader has gone", true, ""}, {"a full device", false, "/dev/full"}};
  for (const auto& c : cases) {
    if (*c.output_file != '\0' && !testing::has_failing_files) {
      std::printf("not checked: %s (%s)\n", c.what, testing::no_failing_files);
      continue;
    }
    fs::remove(path("town.BMP"));
    ProcessOptions options;
    options.output_reader_closed = c.reader_closed;
    options.output_file = c.output_file;
    const ProcessResult result = run({"town", "1"}, options);
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_EQ(read_file(path("town.BMP")), scale1_of_empty) << c.what;
  }
}

TEST_F(SafeSaveTest, FileSizeLimitIsAFailedWrite) {
  if (!testing::has_resource_limits) {
    GTEST_SKIP() << testing::no_resource_limits;
  }
  // SIGXFSZ is left as a shell leaves it, at its default action, which would end the process.
  write_file(path("town.MAP"), empty_map);
  const std::vector<std::uint8_t> nothing;
  const struct {
    const char* what;
    const char* older;                // the older picture, if any, and how it is reached
    const char* second;               // a second name for it, a hard link
    const char* link;                 // a symbolic link under the picture's name, to `older`
    std::vector<std::uint8_t> after;  // what the older picture holds afterwards
  } cases[] = {
      {"no older picture: nothing is left", nullptr, nullptr, nullptr, {}},
      {"an older picture stays as it was", "town.BMP", nullptr, nullptr, older_picture},
      {"a picture with two names is left empty", "town.BMP", "other.BMP", nullptr, nothing},
      {"a linked picture is left empty, the link stays", "target.BMP", nullptr, "town.BMP",
       nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    std::vector<std::string> names = {"town.MAP"};
    if (c.older != nullptr) {
      write_file(path(c.older), older_picture);
      names.push_back(c.older);
    }
    if (c.second != nullptr) {
      fs::create_hard_link(path(c.older), path(c.second));
      names.push_back(c.second);
    }
    if (c.link != nullptr) {
      fs::create_symlink(c.older, path(c.link));
      names.push_back(c.link);
    }
    std::sort(names.begin(), names.end());
    ProcessOptions options;
    options.file_size_limit = 1u << 20;  // half of the scale-4 picture
    options.one_stream = true;
    const ProcessResult result = run({"town", "4"}, options);
    EXPECT_EQ(result.out, "Loading town.MAP\nSaving town.BMP\nFile can't write\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(listing(), names);
    if (c.older != nullptr) {
      EXPECT_EQ(read_file(path(c.older)), c.after);
    }
    if (c.link != nullptr) {
      EXPECT_TRUE(fs::is_symlink(path(c.link)));
    }
  }
}

// Mounts a small file system for the length of a test, where this process may: Linux only.
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, [[maybe_unused]] const char* options) : where_(where) {
    fs::create_directory(where_);
#ifdef __linux__
    mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, options) == 0;
#endif
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
#ifdef __linux__
    if (mounted_) {
      umount2(where_.c_str(), MNT_DETACH);
    }
#endif
  }
  bool mounted() const {
    return mounted_;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST_F(SafeSaveTest, NoRoomOrNoDescriptorLeavesTheOlderPictureAsItWas) {
  const struct {
    const char* what;
    const char* mount_options;  // a small disk to save on, or none
    std::optional<std::uint64_t> open_files;
    const char* message;
  } cases[] = {
      {"a full disk", "size=1m", std::nullopt, "File can't write\n"},  // 2 MiB on 1 MiB
      {"no free inode for the temporary file", "size=8m,nr_inodes=3", std::nullopt,
       "File can't write\n"},
      {"no descriptor for the save", nullptr, 4, "File can't open\n"},
  };
  int checked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    std::optional<SmallDisk> disk;
    if (c.mount_options != nullptr) {
      disk.emplace(path("disk"), c.mount_options);
      if (!disk->mounted()) {
        std::printf("not checked: %s (this process may not mount a small file system)\n", c.what);
        continue;
      }
    }
    if (c.open_files &&
        (!testing::has_resource_limits || testing::runs_under_emulator || !tool_starts_by_itself)) {
      std::printf("not checked: %s (%s)\n", c.what,
                  !testing::has_resource_limits  ? testing::no_resource_limits
                  : testing::runs_under_emulator ? "the emulator needs descriptors of its own"
                                                 : tool_loads_libraries);
      continue;
    }
    const std::string folder = c.mount_options != nullptr ? "disk" : "";
    const fs::path where = folder.empty() ? dir_.directory() : path(folder);
    write_file(where / "town.MAP", empty_map);
    write_file(where / "town.BMP", older_picture);
    ProcessOptions options;
    options.open_file_limit = c.open_files;
    const ProcessResult result = run({folder.empty() ? "town" : folder + "/town", "4"}, options);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(where / "town.BMP"), older_picture);
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"town.BMP", "town.MAP"}));
    ++checked;
  }
  if (checked == 0) {
    GTEST_SKIP() << "this process may neither mount a small file system nor limit a child";
  }
}

// How an older file under the picture's name is replaced, case by case. Each case sets the
// directory up, and afterwards checks what the names show.
TEST_F(SafeSaveTest, OlderPictureIsReplacedOrWrittenInPlaceAsItsKindAsks) {
  if (!run_unprivileged()) {
    GTEST_SKIP() << unreachable_;
  }
  write_file(path("town.MAP"), empty_map);
  own("town.MAP");
  struct Case {
    const char* what;
    const char* needs;  // what the system must have, or null
    std::function<void()> set_up;
    std::function<void(const ProcessResult&)> check;
  };
  FileIdentity before;
  const auto older = [&](const std::string& name, [[maybe_unused]] unsigned mode) {
    write_file(path(name), older_picture);
    own(name);
#ifndef _WIN32
    ASSERT_EQ(chmod(path(name).c_str(), static_cast<mode_t>(mode)), 0);
#endif
    before = testing::file_identity(path(name));
  };
  const auto mode_of = [&]([[maybe_unused]] const std::string& name) -> unsigned {
#ifdef _WIN32
    return 0;
#else
    struct stat file {};
    EXPECT_EQ(lstat(path(name).c_str(), &file), 0) << name;
    return file.st_mode & 07777;
#endif
  };
  const auto saved = [&](const ProcessResult& result) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path("town.BMP")), scale1_of_empty);
  };
  const char* const posix =
      testing::has_posix_permissions ? nullptr : testing::no_posix_permissions;
  const char* const root = is_root() ? nullptr : "only root can give a file to another user";
  const char* const links = testing::can_make_symlinks() ? nullptr : testing::no_symlinks;
  const Case cases[] = {
      {"a new picture gets what a new file gets", nullptr, [] {},
       [&](const ProcessResult& result) {
         saved(result);
         if (testing::has_posix_permissions) {
           const unsigned mask = testing::process_umask();
           EXPECT_EQ(mode_of("town.BMP"), 0666 & ~mask);
         }
       }},
      {"an older picture is replaced by a new file", nullptr, [&] { older("town.BMP", 0644); },
       [&](const ProcessResult& result) {
         saved(result);
         EXPECT_NE(testing::file_identity(path("town.BMP")), before);
       }},
      {"a replaced picture keeps its permission bits", posix, [&] { older("town.BMP", 0604); },
       [&](const ProcessResult& result) {
         saved(result);
         EXPECT_EQ(mode_of("town.BMP"), 0604u);
       }},
      {"a replaced picture loses its set-user-ID, set-group-ID and sticky bits", posix,
       [&] { older("town.BMP", 07750); },
       [&](const ProcessResult& result) {
         saved(result);
         EXPECT_EQ(mode_of("town.BMP"), 0750u);
       }},
      {"a symbolic link is written through and stays", links,
       [&] {
         older("target.BMP", 0644);
         fs::create_symlink("target.BMP", path("town.BMP"));
         own("town.BMP");
       },
       [&](const ProcessResult& result) {
         EXPECT_EQ(result.status, 0);
         EXPECT_TRUE(fs::is_symlink(path("town.BMP")));
         EXPECT_EQ(read_file(path("target.BMP")), scale1_of_empty);
         EXPECT_EQ(testing::file_identity(path("target.BMP")), before);
       }},
      {"a picture with a second name is written in place", nullptr,
       [&] {
         older("town.BMP", 0644);
         fs::create_hard_link(path("town.BMP"), path("other.BMP"));
       },
       [&](const ProcessResult& result) {
         saved(result);
         EXPECT_EQ(testing::file_identity(path("town.BMP")), before);
         EXPECT_EQ(read_file(path("other.BMP")), scale1_of_empty);
       }},
      {"a read-only picture is refused and left alone", nullptr,
       [&] {
         older("town.BMP", 0444);
         fs::permissions(path("town.BMP"),
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       [&](const ProcessResult& result) {
         EXPECT_EQ(result.err, "File can't open\n");
         EXPECT_EQ(result.status, 1);
         EXPECT_EQ(read_file(path("town.BMP")), older_picture);
         fs::permissions(path("town.BMP"), fs::perms::owner_write, fs::perm_options::add);
       }},
      {"another user's picture is written in place and stays theirs", root,
       [&] {
         write_file(path("town.BMP"), older_picture);
         fs::permissions(path("town.BMP"), fs::perms::all, fs::perm_options::add);
         before = testing::file_identity(path("town.BMP"));
       },
       [&](const ProcessResult& result) {
         saved(result);
         EXPECT_EQ(testing::file_identity(path("town.BMP")), before);
         EXPECT_EQ(testing::file_owner(path("town.BMP")), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs != nullptr) {
      std::printf("not checked: %s (%s)\n", c.what, c.needs);
      continue;
    }
    clear();
    c.set_up();
    c.check(run({"town", "1"}));
    expect_no_temporary();
  }
}

TEST_F(SafeSaveTest, ReplacedPictureKeepsItsAccessListAndAttributes) {
#ifndef __linux__
  GTEST_SKIP() << "the tests set access control lists and extended attributes on Linux only";
#else
  if (!fs::exists("/usr/bin/setfacl")) {
    GTEST_SKIP() << "setfacl is not installed";
  }
  write_file(path("town.MAP"), empty_map);
  write_file(path("town.BMP"), older_picture);
  ASSERT_EQ(chmod(path("town.BMP").c_str(), 0640), 0);
  const std::string note = "made by hand";
  if (setxattr(path("town.BMP").c_str(), "user.zonepix.note", note.data(), note.size(), 0) != 0) {
    GTEST_SKIP() << "the test's file system keeps no user attributes";
  }
  // The user nobody may also write the picture; the group, which may only read, must not
  // gain that right through the list's mask.
  ProcessOptions quiet;
  quiet.directory = dir_.directory();
  const ProcessResult listed =
      testing::run_process("/usr/bin/setfacl", {"-m", "u:nobody:rw", "town.BMP"}, quiet);
  if (listed.status != 0) {
    GTEST_SKIP() << "the test's file system keeps no access control lists: " << listed.err;
  }
  const auto attribute = [&](const char* name) {
    std::vector<char> value(4'096);
    const ssize_t size = getxattr(path("town.BMP").c_str(), name, value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return value;
  };
  const auto mode = [&] {
    struct stat file {};
    EXPECT_EQ(stat(path("town.BMP").c_str(), &file), 0);
    return file.st_mode & 07777;
  };
  const std::vector<char> list = attribute("system.posix_acl_access");
  ASSERT_FALSE(list.empty());
  const unsigned mode_before = mode();
  const ProcessResult result = run({"town", "1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(path("town.BMP")), scale1_of_empty);
  EXPECT_EQ(attribute("system.posix_acl_access"), list);
  EXPECT_EQ(attribute("user.zonepix.note"), std::vector<char>(note.begin(), note.end()));
  EXPECT_EQ(mode(), mode_before);
  expect_no_temporary();
#endif
}

TEST_F(SafeSaveTest, DirectoryThatTakesNoNewFileHasItsPictureWrittenInPlace) {
  if (!testing::has_posix_permissions) {
    GTEST_SKIP() << testing::no_posix_permissions;
  }
  if (!run_unprivileged()) {
    GTEST_SKIP() << unreachable_;
  }
  fs::create_directory(path("maps"));
  own("maps");
  write_file(path("maps/town.MAP"), empty_map);
  write_file(path("maps/town.BMP"), older_picture);
  own("maps/town.BMP");
  const FileIdentity before = testing::file_identity(path("maps/town.BMP"));
  fs::permissions(path("maps"), fs::perms::owner_write, fs::perm_options::remove);
  const ProcessResult result = run({"maps/town", "1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(path("maps/town.BMP")), scale1_of_empty);
  EXPECT_EQ(testing::file_identity(path("maps/town.BMP")), before);

  // The same directory with no picture yet: nothing can be made there.
  fs::permissions(path("maps"), fs::perms::owner_write, fs::perm_options::add);
  fs::remove(path("maps/town.BMP"));
  fs::permissions(path("maps"), fs::perms::owner_write, fs::perm_options::remove);
  const ProcessResult refused = run({"maps/town", "1"});
  EXPECT_EQ(refused.err, "File can't open\n");
  EXPECT_EQ(refused.status, 1);
  fs::permissions(path("maps"), fs::perms::owner_write, fs::perm_options::add);
}

// How many runs a test starts at most, one after another, for one of them to meet the save under
// way (the test's thread may get no processor for all of a save); each run that did not is
// checked all the same.
constexpr int race_attempts = 10;

#ifndef _WIN32
// Runs the tool at full detail and sends `signal_number` as soon as `ready` says the save is
// under way. The run's result, and whether the signal was sent: a run that was over before this
// thread saw `ready` hold (it may get no processor for all of a save) was not sent one.
struct InterruptedRun {
  ProcessResult result;
  bool sent = false;
};

// Runs `run` and sends it `signal_number` once `ready(process_id)` holds.
InterruptedRun interrupt_run(const std::function<ProcessResult(const ProcessOptions&)>& run,
                             int signal_number, const std::function<bool(int)>& ready) {
  std::atomic<bool> sent = false;
  std::thread interrupter;
  ProcessOptions options;
  options.core_file_limit = 0;  // SIGQUIT would leave a core file where the shell allows one
  options.on_start = [&](int process_id) {
    interrupter = std::thread([&, process_id] {
      bool gone = false;
      testing::wait_until([&] { return ready(process_id) || (gone = kill(process_id, 0) != 0); });
      if (!gone) {
        kill(process_id, signal_number);
        sent = true;
      }
    });
  };
  ProcessResult result = run(options);
  interrupter.join();
  return {std::move(result), sent};
}
#endif

TEST_F(SafeSaveTest, InterruptDuringTheSaveLeavesAWholePictureAndNothingElse) {
  write_file(path("town.MAP"), empty_map);
  const std::vector<std::uint8_t> full_detail = uniform_bmp(6'144, 8'192, 0x1084);
#ifdef _WIN32
  // Windows' counterpart of a signal: Ctrl+Break, sent to a process group of the tool's own so
  // that the test and its runner are not interrupted with it.
  write_file(path("town.BMP"), older_picture);
  std::wstring command = L"\"" + fs::path(ZONEPIX_BINARY).wstring() + L"\" town 5";
  const std::wstring directory = dir_.directory().wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                             CREATE_NEW_PROCESS_GROUP, nullptr, directory.c_str(), &startup,
                             &started));
  bool appeared = false;
  bool sent = false;
  bool ended = false;
  testing::wait_until([&] {
    return has_temporary(dir_.directory()) ||
           (ended = WaitForSingleObject(started.hProcess, 0) != WAIT_TIMEOUT);
  });
  if (!ended) {
    appeared = true;
    sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, started.dwProcessId) != 0;
  }
  if (appeared && !sent) {
    TerminateProcess(started.hProcess, 1);
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(started.hProcess, &status);
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  ASSERT_TRUE(appeared) << "the temporary picture never showed";
  if (!sent) {
    GTEST_SKIP() << "this console cannot send Ctrl+Break to another process (Wine cannot, "
                    "where the standard streams are no console)";
  }
  if (status == STATUS_CONTROL_C_EXIT) {
    EXPECT_EQ(read_file(path("town.BMP")), older_picture);
  } else {
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(read_file(path("town.BMP")) == full_detail);
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"town.BMP", "town.MAP"}));
#else
  // Every signal whose default action ends the process, not only the usual three.
  int interrupted = 0;
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
    SCOPED_TRACE(signal_number);
    for (int attempt = 0; attempt < race_attempts; ++attempt) {
      write_file(path("town.BMP"), older_picture);
      const InterruptedRun run_of = interrupt_run(
          [&](const ProcessOptions& options) {
            return run({"town", "5"}, options);
          },
          signal_number,
          [&](int process_id) { return has_new_file(process_id, dir_.directory()); });
      const ProcessResult& result = run_of.result;
      if (result.status == 128 + signal_number) {
        EXPECT_TRUE(run_of.sent);
        ++interrupted;
        EXPECT_EQ(read_file(path("town.BMP")), older_picture);
      } else {
        // The signal came after the picture was in place, or the save was over first.
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(read_file(path("town.BMP")) == full_detail);
      }
      EXPECT_EQ(listing(), (std::vector<std::string>{"town.BMP", "town.MAP"}));
      if (result.status != 0) {
        break;
      }
    }
  }
  EXPECT_GT(interrupted, 0) << "no run was interrupted while saving";
#endif
}

TEST_F(SafeSaveTest, InterruptDuringAnInPlaceWriteLeavesThePictureEmpty) {
#ifdef _WIN32
  GTEST_SKIP() << testing::no_posix_signals;
#else
  if (!testing::can_make_symlinks()) {
    GTEST_SKIP() << testing::no_symlinks;
  }
  write_file(path("town.MAP"), empty_map);
  fs::create_symlink("target.BMP", path("town.BMP"));
  const std::vector<std::uint8_t> full_detail = uniform_bmp(6'144, 8'192, 0x1084);
  int interrupted = 0;
  for (const int signal_number : {SIGINT, SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    for (int attempt = 0; attempt < race_attempts; ++attempt) {
      write_file(path("target.BMP"), older_picture);
      const InterruptedRun run_of = interrupt_run(
          [&](const ProcessOptions& options) {
            return run({"town", "5"}, options);
          },
          signal_number,
          [&](int /*process_id*/) {
            std::error_code ignored;
            return fs::file_size(path("target.BMP"), ignored) > 1'000'000;
          });
      const ProcessResult& result = run_of.result;
      if (result.status == 128 + signal_number) {
        EXPECT_TRUE(run_of.sent);
        ++interrupted;
        EXPECT_EQ(fs::file_size(path("target.BMP")), 0u) << "a torn picture was left";
      } else {
        // The signal came after the picture was written, or the write was over first.
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(read_file(path("target.BMP")) == full_detail);
      }
      EXPECT_TRUE(fs::is_symlink(path("town.BMP")));
      EXPECT_EQ(listing(), (std::vector<std::string>{"target.BMP", "town.BMP", "town.MAP"}));
      if (result.status != 0) {
        break;
      }
    }
  }
  EXPECT_GT(interrupted, 0) << "no run was interrupted while writing";
#endif
}

TEST_F(SafeSaveTest, RunsSavingOneNameAtOnceLeaveOneWholePicture) {
  // town.MAP is empty; in town.map every tile pixel is 0x7E, which gives 0x7F9D at scale 4.
  // On a system whose names ignore case, town.alt stands in for it: both give town.BMP.
  const std::string other_map = testing::on_windows ? "town.alt" : "town.map";
  write_file(path("town.MAP"), empty_map);
  std::vector<std::uint8_t> bright(map_size, 0);
  std::fill(bright.begin(), bright.begin() + 12'288, 0x7E);
  write_file(path(other_map), bright);
  const std::vector<std::uint8_t> first = uniform_bmp(6'144, 8'192, 0x1084);
  const std::vector<std::uint8_t> second = uniform_bmp(1'024, 1'024, 0x7F9D);
  const struct {
    const char* what;
    const char* picture;  // where the picture's bytes end up
    const char* link;     // a symbolic link, or
    const char* second;   // a second name of the picture, or neither
  } cases[] = {
      {"one name", "town.BMP", nullptr, nullptr},
      {"through one symbolic link", "target.BMP", "town.BMP", nullptr},
      {"a picture with a second name", "town.BMP", nullptr, "other.BMP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.link != nullptr && !testing::can_make_symlinks()) {
      std::printf("not checked: %s (%s)\n", c.what, testing::no_symlinks);
      continue;
    }
    for (const auto& entry : fs::directory_iterator(dir_.directory())) {
      if (entry.path().filename() != "town.MAP" && entry.path().filename() != other_map) {
        fs::remove(entry.path());
      }
    }
    std::vector<std::string> names = {"town.BMP", "town.MAP", other_map};
    if (c.link != nullptr) {
      write_file(path(c.picture), older_picture);
      fs::create_symlink(c.picture, path(c.link));
      names.push_back(c.picture);
    }
    if (c.second != nullptr) {
      write_file(path(c.picture), older_picture);
      fs::create_hard_link(path(c.picture), path(c.second));
      names.push_back(c.second);
    }
    std::sort(names.begin(), names.end());
    for (int round = 0; round < 4; ++round) {
      // The second run starts once the first is writing, the second round at once.
      ProcessResult b;
      std::thread other;
      ProcessOptions options;
      options.on_start = [&](int process_id) {
        other = std::thread([&, process_id] {
          std::error_code ignored;
          if (round % 2 == 0) {
            testing::wait_until([&] {
              return has_new_file(process_id, dir_.directory()) ||
                     fs::file_size(path(c.picture), ignored) >= 1'000'000;
            });
          }
          b = run({other_map, "4"});
        });
      };
      const ProcessResult a = run({"town.MAP", "5"}, options);
      other.join();
      EXPECT_EQ(a.status, 0) << a.err;
      const std::vector<std::uint8_t> picture = read_file(path(c.picture));
      if (b.status != 0) {
        // The full-detail run held the picture's lock for longer than the other waits (a slow
        // machine, an emulator): the other leaves the picture to it. That a run waits for the
        // lock at all is checked where the test holds the lock itself.
        EXPECT_TRUE(b.err == "File can't open\n" || b.err == "File can't write\n") << b.err;
        EXPECT_EQ(b.status, 1);
        EXPECT_TRUE(picture == first) << "a picture of " << picture.size() << " bytes";
      } else {
        EXPECT_EQ(b.status, 0) << b.err;
        EXPECT_TRUE(picture == first || picture == second)
            << "a mixed picture of " << picture.size() << " bytes";
      }
      EXPECT_EQ(listing(), names);
    }
  }
}

TEST_F(SafeSaveTest, NamesChangedDuringTheSaveAreChecked) {
  write_file(path("town.MAP"), empty_map);
  const std::vector<std::uint8_t> full_detail = uniform_bmp(6'144, 8'192, 0x1084);
  // A directory put at the picture's name while the picture is written: it stays there with
  // what it holds, and the run fails.
  bool checked = false;
  for (int attempt = 0; attempt < race_attempts && !checked; ++attempt) {
    clear();
    write_file(path("town.BMP"), older_picture);
    ProcessOptions options;
    std::thread meddler;
    std::atomic<bool> swapped = false;
    std::atomic<bool> ended = false;
    options.on_start = [&](int process_id) {
      meddler = std::thread([&, process_id] {
        testing::wait_until([&] { return has_new_file(process_id, dir_.directory()) || ended; });
        if (ended) {
          return;  // the run was over before this thread saw its save
        }
        std::error_code ignored;
        fs::remove(path("town.BMP"), ignored);
        fs::create_directory(path("town.BMP"), ignored);
        write_file(path("town.BMP/kept"), older_picture);
        swapped = true;
      });
    };
    const ProcessResult result = run({"town", "5"}, options);
    ended = true;
    meddler.join();
    if (!swapped || (result.status == 0 && fs::is_regular_file(path("town.BMP")))) {
      continue;  // the save was over before the directory came
    }
    checked = true;
    EXPECT_EQ(result.err, "File can't write\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(listing("town.BMP"), std::vector<std::string>{"kept"});
    EXPECT_EQ(read_file(path("town.BMP/kept")), older_picture);
    expect_no_temporary();
  }
  EXPECT_TRUE(checked) << "every save was over before the directory came";

  // The picture's directory renamed while the picture is written: the picture is saved in it,
  // under its new name, and no temporary file is left anywhere. Windows itself renames no
  // directory with a file open in it. Wine does, but then renames and removes the files in it
  // by the name it had: there the save fails, the older picture stays whole in the moved
  // directory, and the temporary file that cannot be removed is left empty.
  clear();
  fs::create_directory(path("maps"));
  write_file(path("maps/town.MAP"), empty_map);
  write_file(path("maps/town.BMP"), older_picture);
  ProcessOptions options;
  std::thread mover;
  std::error_code not_moved;
  std::atomic<bool> ended = false;
  options.on_start = [&](int process_id) {
    mover = std::thread([&, process_id] {
      testing::wait_until([&] { return has_new_file(process_id, path("maps")) || ended; });
      fs::rename(path("maps"), path("moved"), not_moved);
    });
  };
  const ProcessResult result = run({"maps/town", "5"}, options);
  ended = true;
  mover.join();
  if (not_moved) {
    std::printf("not checked: a renamed directory (%s)\n", not_moved.message().c_str());
    return;
  }
  EXPECT_FALSE(fs::exists(path("maps")));
  if (testing::renames_by_the_old_name() && result.status != 0) {
    EXPECT_EQ(result.err, "File can't write\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(read_file(path("moved/town.BMP")) == older_picture);
    for (const std::string& name : listing("moved")) {
      if (name.rfind(".zonepix-", 0) == 0) {
        EXPECT_EQ(fs::file_size(path("moved/" + name)), 0u) << name << " holds the picture";
      }
    }
    return;
  }
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(read_file(path("moved/town.BMP")) == full_detail);
  EXPECT_EQ(listing("moved"), (std::vector<std::string>{"town.BMP", "town.MAP"}));
}

TEST_F(SafeSaveTest, PipeThatIsTheMapIsRefusedAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "a pipe cannot have a name in a directory on this system";
#else
  // The map is a pipe under the picture's own name. Reading it takes what a writer sends;
  // saving must then see that the name is the map, not wait for a reader of the pipe.
  ASSERT_EQ(mkfifo(path("pic.BMP").c_str(), 0600), 0);
  std::thread writer([&] {
    const int descriptor = open(path("pic.BMP").c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0);
    const std::uint8_t bytes[16] = {};
    EXPECT_EQ(write(descriptor, bytes, sizeof bytes), 16);
    close(descriptor);
  });
  std::atomic<bool> finished = false;
  std::thread watchdog;
  ProcessOptions options;
  options.on_start = [&](int process_id) {
    watchdog = std::thread([&, process_id] {
      for (int waited = 0; waited < 200 && !finished; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!finished) {
        kill(process_id, SIGKILL);
      }
    });
  };
  const ProcessResult result = run({"pic.BMP", "1"}, options);
  finished = true;
  watchdog.join();
  writer.join();
  EXPECT_EQ(result.out, "Loading pic.BMP\nSaving pic.BMP\n");
  EXPECT_EQ(result.err, "Picture would overwrite map\n");
  EXPECT_EQ(result.status, 1);
#endif
}

// In a sticky directory that everyone may write, a name at the picture's that another user
// planted there (a file, a pipe, a hard link to one of the user's own files) is refused and
// left as it was, as the system's own protection would refuse opening it to create the file.
TEST_F(SafeSaveTest, NamesPlantedInASharedStickyDirectoryAreRefused) {
#ifdef _WIN32
  GTEST_SKIP() << no_shared_sticky;
#else
  if (!is_root()) {
    GTEST_SKIP() << "planting another user's files needs root";
  }
  fs::create_directory(path("shared"));
  ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
  write_file(path("shared/town.MAP"), empty_map);
  write_file(path("own.BMP"), older_picture);
  // Each plants its name, and gives the end of a pipe that its maker reads, or -1.
  const std::function<int(const fs::path&)> plants[] = {
      [](const fs::path& name) {
        write_file(name, older_picture);
        EXPECT_EQ(chmod(name.c_str(), 0666), 0);
        EXPECT_EQ(chown(name.c_str(), nobody, nobody), 0);
        return -1;
      },
      [](const fs::path& name) {
        EXPECT_EQ(mkfifo(name.c_str(), 0666), 0);
        EXPECT_EQ(chown(name.c_str(), nobody, nobody), 0);
        // Its maker waits at the other end, so that opening it for writing does not wait.
        return open(name.c_str(), O_RDONLY | O_NONBLOCK);
      },
      [this](const fs::path& name) {
        EXPECT_EQ(link(path("own.BMP").c_str(), name.c_str()), 0);
        return -1;
      },
  };
  for (const auto& plant : plants) {
    fs::remove(path("shared/town.BMP"));
    const int reader = plant(path("shared/town.BMP"));
    const auto before = fs::symlink_status(path("shared/town.BMP")).type();
    const ProcessResult result = run({"shared/town", "1"});
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(read(reader, &byte, 1), 0) << "the pipe's maker read the picture";
      close(reader);
    }
    EXPECT_EQ(result.out, "Loading shared/town.MAP\nSaving shared/town.BMP\n");
    EXPECT_EQ(result.err, "File can't open\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(fs::symlink_status(path("shared/town.BMP")).type(), before);
    if (before == fs::file_type::regular) {
      EXPECT_EQ(read_file(path("shared/town.BMP")), older_picture);
    }
    EXPECT_EQ(read_file(path("own.BMP")), older_picture);
    expect_no_temporary("shared");
  }
  // The user's own picture there is replaced as anywhere.
  fs::remove(path("shared/town.BMP"));
  write_file(path("shared/town.BMP"), older_picture);
  const ProcessResult own = run({"shared/town", "1"});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(read_file(path("shared/town.BMP")), scale1_of_empty);
#endif
}

// Every system call of a save failing in turn, at its first, second and third use, with each
// error that such a call can meet, through strace's fault injection: the picture is then the
// old one whole, with its bits and attributes (status 1), or the new one whole with them
// (status 0), and nothing is left beside it. Through a link, a failure leaves the picture
// empty instead.
TEST_F(SafeSaveTest, EveryFailingCallOfTheSaveLeavesAWholePicture) {
  const fs::path strace = "/usr/bin/strace";
  if (!testing::has_posix_signals || testing::runs_under_emulator || !fs::exists(strace)) {
    GTEST_SKIP() << "strace's fault injection is for native Linux runs where it is installed";
  }
  if (!tool_starts_by_itself) {
    GTEST_SKIP() << tool_loads_libraries;
  }
#ifdef __linux__
  ProcessOptions probe;
  probe.directory = dir_.directory();
  if (testing::run_process(strace, {"-o", "/dev/null", "true"}, probe).status != 0) {
    GTEST_SKIP() << "this process may not trace another";
  }
  write_file(path("town.MAP"), empty_map);
  const std::string note = "made by hand";
  const char* const calls[] = {"openat",    "newfstatat", "fstat",  "flistxattr", "fgetxattr",
                               "fsetxattr", "fchown",     "fchmod", "writev",     "close",
                               "renameat2", "unlinkat",   "flock",  "ftruncate"};
  const char* const errors[] = {"EIO", "ENOSPC", "EDQUOT", "EINTR", "EMFILE"};
  const auto mode = [&](const std::string& name) {
    struct stat file {};
    EXPECT_EQ(stat(path(name).c_str(), &file), 0);
    return file.st_mode & 07777;
  };
  const auto attribute = [&](const std::string& name) {
    std::vector<char> value(256);
    const ssize_t size =
        getxattr(path(name).c_str(), "user.zonepix.note", value.data(), value.size());
    return size < 0 ? std::string() : std::string(value.data(), static_cast<std::size_t>(size));
  };
  int failed = 0;
  for (const bool through_link : {false, true}) {
    const std::string picture = through_link ? "target.BMP" : "town.BMP";
    for (const char* call : calls) {
      for (int when = 1; when <= 3; ++when) {
        for (const char* error : errors) {
          SCOPED_TRACE(std::string(call) + ":error=" + error + ":when=" + std::to_string(when) +
                       (through_link ? " through a link" : ""));
          clear();
          write_file(path(picture), older_picture);
          ASSERT_EQ(chmod(path(picture).c_str(), 0640), 0);
          const bool attributes = setxattr(path(picture).c_str(), "user.zonepix.note", note.data(),
                                           note.size(), 0) == 0;
          if (through_link) {
            fs::create_symlink(picture, path("town.BMP"));
          }
          ProcessOptions options;
          options.directory = dir_.directory();
          const ProcessResult result = testing::run_process(
              strace,
              {"-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + call, "-e",
               std::string("inject=") + call + ":error=" + error + ":when=" + std::to_string(when),
               dir_.program().string(), "town", "2"},
              options);
          const std::vector<std::uint8_t> bytes = read_file(path(picture));
          if (result.status == 0) {
            EXPECT_EQ(bytes, uniform_bmp(256, 256, 0x1084));
          } else {
            ++failed;
            EXPECT_EQ(result.status, 1) << result.err;
            EXPECT_TRUE(bytes == older_picture || (through_link && bytes.empty()))
                << bytes.size() << " bytes";
          }
          EXPECT_EQ(mode(picture), 0640u);
          if (attributes) {
            EXPECT_EQ(attribute(picture), note);
          }
          std::vector<std::string> names = {"town.BMP", "town.MAP"};
          if (through_link) {
            names.insert(names.begin(), "target.BMP");
          }
          EXPECT_EQ(listing(), names);
        }
      }
    }
  }
  EXPECT_GT(failed, 50) << "too few injected failures ended a run";
#endif
}

#ifdef __linux__
std::vector<char> value_of(const fs::path& file, const char* name) {
  std::vector<char> value(70'000);
  const ssize_t size = getxattr(file.c_str(), name, value.data(), value.size());
  value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
  return value;
}
#endif

// A disk that is full, or memory that runs out, while the old picture's attributes are given
// to the new one, ends the run with the old picture as it was: never with it emptied in place.
TEST_F(SafeSaveTest, NoRoomForTheAttributesLeavesTheOlderPictureAsItWas) {
#ifndef __linux__
  GTEST_SKIP() << "the test gives pictures extended attributes on Linux only";
#else
  const struct {
    const char* what;
    std::vector<std::string> format;  // of the ext4 file system
    int attributes;                   // how many the old picture has
    std::size_t size;                 // of each
    bool fill;                        // the disk is full
    std::optional<std::uint64_t> address_space;
    const char* message;
  } cases[] = {
      {"a full disk", {"-I", "256"}, 2, 300, true, std::nullopt, "File can't write\n"},
      {"an address-space limit",
       {"-O", "ea_inode", "-b", "4096"},
       16,
       65'000,
       false,
       2'000u << 10,
       "File can't write\n"},
  };
  int checked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    if (c.address_space && (!testing::can_limit_address_space || testing::under_address_sanitizer ||
                            !tool_starts_by_itself)) {
      std::printf("not checked: %s (%s)\n", c.what,
                  !testing::can_limit_address_space ? testing::no_address_space_limit
                                                    : tool_loads_libraries);
      continue;
    }
    const testing::LoopDisk disk(path("disk"), "ext4", 32, c.format);
    if (!disk.reason().empty()) {
      std::printf("not checked: %s (%s)\n", c.what, disk.reason().c_str());
      continue;
    }
    write_file(path("disk/town.MAP"), empty_map);
    write_file(path("disk/town.BMP"), older_picture);
    const std::string value(c.size, 'a');
    for (int n = 0; n < c.attributes; ++n) {
      const std::string name = "user.note" + std::to_string(n);
      ASSERT_EQ(
          setxattr(path("disk/town.BMP").c_str(), name.c_str(), value.data(), value.size(), 0), 0);
    }
    if (c.fill) {
      disk.fill();
    }
    ProcessOptions options;
    options.address_space_limit = c.address_space;
    const ProcessResult result = run({"disk/town", "1"}, options);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(path("disk/town.BMP")), older_picture);
    EXPECT_EQ(value_of(path("disk/town.BMP"), "user.note0"),
              std::vector<char>(value.begin(), value.end()));
    expect_no_temporary("disk");
    ++checked;
  }
  if (checked == 0) {
    GTEST_SKIP() << "no case could be set up here (see above)";
  }
#endif
}

// A directory's default access list reaches no replaced picture: it keeps exactly the old
// picture's access.
TEST_F(SafeSaveTest, DirectoryDefaultAccessListOpensNoReplacedPicture) {
#ifndef __linux__
  GTEST_SKIP() << "the test sets access control lists on Linux only";
#else
  if (!fs::exists("/usr/bin/setfacl")) {
    GTEST_SKIP() << "setfacl is not installed";
  }
  if (testing::runs_under_emulator) {
    GTEST_SKIP() << "a cross build's tests start setfacl under the emulator, which cannot";
  }
  write_file(path("town.MAP"), empty_map);
  write_file(path("town.BMP"), older_picture);
  ASSERT_EQ(chmod(path("town.BMP").c_str(), 0640), 0);
  ProcessOptions quiet;
  quiet.directory = dir_.directory();
  const ProcessResult listed =
      testing::run_process("/usr/bin/setfacl", {"-d", "-m", "u:nobody:rw", "."}, quiet);
  if (listed.status != 0) {
    GTEST_SKIP() << "the test's file system keeps no access control lists: " << listed.err;
  }
  const ProcessResult result = run({"town", "1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(path("town.BMP")), scale1_of_empty);
  EXPECT_EQ(value_of(path("town.BMP"), "system.posix_acl_access"), std::vector<char>{});
  struct stat file {};
  ASSERT_EQ(stat(path("town.BMP").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 07777, 0640u);
  expect_no_temporary();

  // A new picture gets what the default list gives any new file.
  fs::remove(path("town.BMP"));
  EXPECT_EQ(run({"town", "1"}).status, 0);
  EXPECT_FALSE(value_of(path("town.BMP"), "system.posix_acl_access").empty());
#endif
}

// A link that leads nowhere has its target made for the picture; a failed or interrupted
// write removes what was made, and the link stays.
TEST_F(SafeSaveTest, LinkThatLeadsNowhereKeepsLeadingNowhereAfterAFailure) {
  if (!testing::has_resource_limits) {
    GTEST_SKIP() << testing::no_resource_limits;
  }
  if (!testing::can_make_symlinks()) {
    GTEST_SKIP() << testing::no_symlinks;
  }
  write_file(path("town.MAP"), empty_map);
  fs::create_directory(path("pics"));
  fs::create_symlink("pics/town.BMP", path("town.BMP"));
  ProcessOptions options;
  options.file_size_limit = 1u << 20;  // half of the scale-4 picture
  const ProcessResult result = run({"town", "4"}, options);
  EXPECT_EQ(result.err, "File can't write\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(listing("pics"), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_symlink(path("town.BMP")));
  EXPECT_EQ(run({"town", "1"}).status, 0);
  EXPECT_EQ(read_file(path("pics/town.BMP")), scale1_of_empty);
}

// A file mounted at the picture's name (as a container's volume of one file is) cannot be
// renamed over: it is written in place.
TEST_F(SafeSaveTest, PictureThatIsAMountPointIsWrittenInPlace) {
#ifndef __linux__
  GTEST_SKIP() << "the test mounts a file on Linux only";
#else
  write_file(path("town.MAP"), empty_map);
  write_file(path("host.BMP"), older_picture);
  write_file(path("town.BMP"), {});
  if (mount(path("host.BMP").c_str(), path("town.BMP").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "this process may not mount a file (root only)";
  }
  const ProcessResult result = run({"town", "1"});
  umount2(path("town.BMP").c_str(), MNT_DETACH);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(path("host.BMP")), scale1_of_empty);
  expect_no_temporary();
#endif
}

// A directory that keeps every name (append-only) would keep a temporary file: the picture is
// written by its own name, made there when it is new.
TEST_F(SafeSaveTest, AppendOnlyDirectoryGetsThePictureByItsOwnName) {
#ifndef __linux__
  GTEST_SKIP() << "the test sets inode flags on Linux only";
#else
  fs::create_directory(path("maps"));
  write_file(path("maps/town.MAP"), empty_map);
  if (!set_append_only(path("maps"), true)) {
    GTEST_SKIP() << "this process may not make a directory append-only (root on ext4, xfs, ...)";
  }
  const ProcessResult made = run({"maps/town", "1"});
  const ProcessResult replaced = run({"maps/town", "2"});
  const std::vector<std::string> names = listing("maps");
  set_append_only(path("maps"), false);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(names, (std::vector<std::string>{"town.BMP", "town.MAP"}));
  EXPECT_EQ(read_file(path("maps/town.BMP")), uniform_bmp(256, 256, 0x1084));
#endif
}

// Where statx is refused (a container's filter of a few years ago) or missing (a kernel before
// 4.11), the save learns what it needs another way: a new picture is made, an older one is
// replaced, a file mounted at the name is written where it is mounted, and an append-only
// directory gets the picture by its own name, with no temporary file left there.
TEST_F(SafeSaveTest, SaveWithoutStatxFindsMountsAndAppendOnlyDirectoriesAnotherWay) {
#ifndef REFUSE_CALLS_BINARY
  GTEST_SKIP() << "the test refuses statx through a seccomp filter on Linux only";
#else
  if (testing::runs_under_emulator) {
    GTEST_SKIP() << "the filter's program cannot start the tool under an emulator";
  }
  write_file(path("town.MAP"), empty_map);
  fs::create_directory(path("kept"));
  write_file(path("kept/town.MAP"), empty_map);
  const auto without_statx = [&](const char* error, const std::string& map) {
    ProcessOptions options;
    options.directory = dir_.directory();
    return testing::run_process(REFUSE_CALLS_BINARY,
                                {std::string("statx-") + error, dir_.program().string(), map, "1"},
                                options);
  };
  const bool append_only = set_append_only(path("kept"), true);
  write_file(path("host.BMP"), {});
  write_file(path("mounted.MAP"), empty_map);
  write_file(path("mounted.BMP"), {});
  const bool mounted =
      mount(path("host.BMP").c_str(), path("mounted.BMP").c_str(), nullptr, MS_BIND, nullptr) == 0;
  for (const char* error : {"EPERM", "ENOSYS"}) {
    SCOPED_TRACE(error);
    fs::remove(path("town.BMP"));
    const ProcessResult made = without_statx(error, "town");
    if (made.status == 125) {
      umount2(path("mounted.BMP").c_str(), MNT_DETACH);
      set_append_only(path("kept"), false);
      GTEST_SKIP() << made.err;
    }
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.status, 0);
    write_file(path("town.BMP"), older_picture);
    const ProcessResult replaced = without_statx(error, "town");
    EXPECT_EQ(replaced.err, "");
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(read_file(path("town.BMP")), scale1_of_empty);
    expect_no_temporary();
    if (mounted) {
      write_file(path("host.BMP"), older_picture);
      const ProcessResult result = without_statx(error, "mounted");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(read_file(path("host.BMP")), scale1_of_empty);
    }
    if (append_only) {
      const ProcessResult result = without_statx(error, "kept/town");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(listing("kept"), (std::vector<std::string>{"town.BMP", "town.MAP"}));
    }
  }
  if (mounted) {
    umount2(path("mounted.BMP").c_str(), MNT_DETACH);
  } else {
    std::printf("not checked: a file mounted at the picture's name (root only)\n");
  }
  if (append_only) {
    set_append_only(path("kept"), false);
  } else {
    std::printf("not checked: an append-only directory (root on ext4, xfs, ...)\n");
  }
#endif
}

// On a file system that makes no file without a name and whose renames can neither refuse a
// taken name nor exchange two, a new picture is made and an older one replaced whole all the
// same, through a hidden file that is renamed at the picture's name once it is whole.
TEST_F(SafeSaveTest, FileSystemWithoutUnnamedFilesOrCarefulRenamesGetsItsPicture) {
#ifndef REFUSE_CALLS_BINARY
  GTEST_SKIP() << "the test refuses calls through a seccomp filter on Linux only";
#else
  if (testing::runs_under_emulator) {
    GTEST_SKIP() << "the filter's program cannot start the tool under an emulator";
  }
  write_file(path("town.MAP"), empty_map);
  const auto on_plain_file_system = [&] {
    ProcessOptions options;
    options.directory = dir_.directory();
    return testing::run_process(
        REFUSE_CALLS_BINARY, {"plain-file-system", dir_.program().string(), "town", "1"}, options);
  };
  const ProcessResult made = on_plain_file_system();
  if (made.status == 125) {
    GTEST_SKIP() << made.err;
  }
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(read_file(path("town.BMP")), scale1_of_empty);
  expect_no_temporary();

  write_file(path("town.BMP"), older_picture);
  ASSERT_EQ(chmod(path("town.BMP").c_str(), 0640), 0);
  const ProcessResult replaced = on_plain_file_system();
  EXPECT_EQ(replaced.err, "");
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(read_file(path("town.BMP")), scale1_of_empty);
  struct stat picture {};
  ASSERT_EQ(stat(path("town.BMP").c_str(), &picture), 0);
  EXPECT_EQ(picture.st_mode & 07777, 0640u);
  EXPECT_EQ(listing(), (std::vector<std::string>{"town.BMP", "town.MAP"}));
#endif
}

// Where the new picture has a name from its first moment, an interrupt removes it from the
// picture's own directory, wherever the run works from.
TEST_F(SafeSaveTest, InterruptOnAPlainFileSystemLeavesNothingInThePicturesDirectory) {
#ifndef REFUSE_CALLS_BINARY
  GTEST_SKIP() << "the test refuses calls through a seccomp filter on Linux only";
#else
  if (testing::runs_under_emulator) {
    GTEST_SKIP() << "the filter's program cannot start the tool under an emulator";
  }
  fs::create_directory(path("maps"));
  write_file(path("maps/town.MAP"), empty_map);
  const std::vector<std::uint8_t> full_detail = uniform_bmp(6'144, 8'192, 0x1084);
  int interrupted = 0;
  for (int attempt = 0; attempt < race_attempts && interrupted == 0; ++attempt) {
    write_file(path("maps/town.BMP"), older_picture);
    const InterruptedRun run_of = interrupt_run(
        [&](ProcessOptions options) {
          options.directory = dir_.directory();
          return testing::run_process(
              REFUSE_CALLS_BINARY, {"plain-file-system", dir_.program().string(), "maps/town", "5"},
              options);
        },
        SIGINT, [&](int) { return has_temporary(path("maps")); });
    const ProcessResult& result = run_of.result;
    if (result.status == 125) {
      GTEST_SKIP() << result.err;
    }
    if (result.status == 128 + SIGINT) {
      ++interrupted;
      EXPECT_EQ(read_file(path("maps/town.BMP")), older_picture);
    } else {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(read_file(path("maps/town.BMP")) == full_detail);
    }
    EXPECT_EQ(listing("maps"), (std::vector<std::string>{"town.BMP", "town.MAP"}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"maps"}));
  }
  EXPECT_GT(interrupted, 0) << "no run was interrupted while saving";
#endif
}

// Runs lock the picture as they write it, in place or by replacing it: a run that does not get
// the lock within its wait leaves the picture to the run that holds it, and one that gets it
// in time finishes last, with its picture.
TEST_F(SafeSaveTest, PictureLockedByAnotherWriterIsLeftToIt) {
#ifdef _WIN32
  GTEST_SKIP() << "the test locks files as POSIX systems do";
#else
  if (!testing::can_make_symlinks()) {
    GTEST_SKIP() << testing::no_symlinks;
  }
  write_file(path("town.MAP"), empty_map);
  write_file(path("town.BMP"), older_picture);
  fs::create_directory(path("other"));
  write_file(path("other/town.MAP"), empty_map);
  fs::create_symlink("../town.BMP", path("other/town.BMP"));
  const int held = open(path("town.BMP").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  if (flock(held, LOCK_EX | LOCK_NB) != 0) {
    close(held);
    GTEST_SKIP() << "the test's file system has no locks";
  }
  // Held for longer than a run waits: both leave the picture as it is.
  ProcessResult by_link;
  std::thread other([&] { by_link = run({"other/town", "1"}); });
  const ProcessResult by_name = run({"town", "1"});
  other.join();
  EXPECT_EQ(by_link.err, "File can't open\n");
  EXPECT_EQ(by_link.status, 1);
  EXPECT_EQ(by_name.err, "File can't write\n");
  EXPECT_EQ(by_name.status, 1);
  EXPECT_EQ(read_file(path("town.BMP")), older_picture);
  expect_no_temporary();

  // Given back within the wait: the run by name replaces the picture once it has the lock. A
  // run that gave up before this thread gave the lock back (it got no processor for all of the
  // run's wait) leaves the picture as it is, and the case is tried again; at least one run must
  // have waited for the lock and taken it. The pause before giving it back only lets the run
  // reach its lock: a run that does not wait then fails every attempt.
  bool given_back = false;
  for (int attempt = 0; attempt < race_attempts && !given_back; ++attempt) {
    ProcessResult late;
    std::atomic<bool> ended = false;
    std::atomic<int> started = 0;
    std::thread waiting([&] {
      ProcessOptions options;
      options.on_start = [&](int process_id) { started = process_id; };
      late = run({"town", "1"}, options);
      ended = true;
    });
    testing::wait_until(
        [&] { return (started != 0 && has_new_file(started, dir_.directory())) || ended; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_file(path("town.BMP")), older_picture) << "replaced while another held it";
    flock(held, LOCK_UN);
    waiting.join();
    expect_no_temporary();
    if (late.status != 0) {
      EXPECT_EQ(late.err, "File can't write\n");
      EXPECT_EQ(read_file(path("town.BMP")), older_picture);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
      continue;
    }
    given_back = true;
    EXPECT_EQ(late.status, 0) << late.err;
    EXPECT_EQ(read_file(path("town.BMP")), scale1_of_empty);
  }
  close(held);
  EXPECT_TRUE(given_back) << "the lock was never given back within a run's wait";
#endif
}

}  // namespace
}  // namespace zonepix
