// What the built tool promises about the picture it saves, under the conditions a user meets:
// a closed console, a file-size limit, a full disk, links and permissions, signals during the
// save, and two runs saving one name at once. An older picture is either replaced whole or
// left as it was, and nothing is left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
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

constexpr std::uint32_t nobody = 65'534;
constexpr std::size_t map_size = 22'784;

// An empty map is all zero bytes: every pixel at every scale is levels 4, 4, 4.
const std::vector<std::uint8_t> empty_map;
const std::vector<std::uint8_t> scale1_of_empty = uniform_bmp(128, 128, 0x1084);
// An older picture that no run of these tests makes.
const std::vector<std::uint8_t> older_picture(5'000, 0xA5);

// The working directory of one test, and what the tool leaves in it.
class SafeSaveTest : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& arguments, ProcessOptions options = {}) {
    options.directory = dir_.path();
    if (unprivileged_) {
      options.user = nobody;
    }
    return testing::run_process(ZONEPIX_BINARY, arguments, options);
  }

  // Runs the tool as an ordinary user would, with file permissions that apply to it: as
  // root, the child is started as the user nobody, which owns the working directory.
  void run_unprivileged() {
    if (geteuid() == 0) {
      unprivileged_ = true;
      ASSERT_EQ(chown(dir_.path().c_str(), nobody, nobody), 0);
    }
  }
  // Gives a file the tool is to treat as its own to the user it runs as.
  void own(const std::string& name) {
    if (unprivileged_) {
      ASSERT_EQ(lchown(path(name).c_str(), nobody, nobody), 0);
    }
  }

  fs::path path(const std::string& name) const { return dir_ / name; }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  struct stat status_of(const std::string& name) const {
    struct stat file {};
    EXPECT_EQ(lstat(path(name).c_str(), &file), 0) << name;
    return file;
  }

  TempDir dir_;
  bool unprivileged_ = false;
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
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "town.MAP") {
        fs::remove(entry.path());
      }
    }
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

// Mounting a small file system, where this process may: Linux only.
#ifdef __linux__
bool mount_small_disk(const fs::path& where) {
  return mount("tmpfs", where.c_str(), "tmpfs", 0, "size=1m") == 0;
}
void unmount_small_disk(const fs::path& where) {
  umount2(where.c_str(), MNT_DETACH);
}
#else
bool mount_small_disk(const fs::path&) {
  return false;
}
void unmount_small_disk(const fs::path&) {}
#endif

// Mounts a small file system for the length of a test, where the test may mount one.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where) : where_(where) {
    fs::create_directory(where_);
    mounted_ = mount_small_disk(where_);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) {
      unmount_small_disk(where_);
    }
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST_F(SafeSaveTest, FullDiskLeavesTheOlderPicture) {
  const SmallDisk disk(path("disk"));
  if (!disk.mounted()) {
    GTEST_SKIP() << "this process may not mount a small file system to fill";
  }
  write_file(path("disk/town.MAP"), empty_map);
  write_file(path("disk/town.BMP"), older_picture);
  const ProcessResult result = run({"disk/town", "4"});  // 2 MiB on a 1 MiB disk
  EXPECT_EQ(result.err, "File can't write\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(path("disk/town.BMP")), older_picture);
  EXPECT_EQ(fs::file_size(path("disk/town.MAP")), 0u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path("disk"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"town.BMP", "town.MAP"}));
}

// How an older file under the picture's name is replaced, case by case. Each case sets the
// directory up, and afterwards checks what the names show.
TEST_F(SafeSaveTest, OlderPictureIsReplacedOrWrittenInPlaceAsItsKindAsks) {
  run_unprivileged();
  const bool root = geteuid() == 0;
  write_file(path("town.MAP"), empty_map);
  own("town.MAP");
  const mode_t mask = umask(0);
  umask(mask);

  struct Case {
    const char* what;
    bool needs_root;
    std::function<void()> set_up;
    std::function<void(const ProcessResult&)> check;
  };
  ino_t inode_before = 0;
  const auto older = [&](const std::string& name, mode_t mode) {
    write_file(path(name), older_picture);
    own(name);
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
    inode_before = status_of(name).st_ino;
  };
  const auto saved = [&](const ProcessResult& result) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path("town.BMP")), scale1_of_empty);
  };
  const Case cases[] = {
      {"a new picture gets what a new file gets", false, [] {},
       [&](const ProcessResult& result) {
         saved(result);
         EXPECT_EQ(status_of("town.BMP").st_mode & 0777, 0666 & ~mask);
       }},
      {"an older picture is replaced and keeps its permission bits", false,
       [&] { older("town.BMP", 0604); },
       [&](const ProcessResult& result) {
         saved(result);
         EXPECT_EQ(status_of("town.BMP").st_mode & 07777, 0604u);
       }},
      {"a symbolic link is written through and stays", false,
       [&] {
         older("target.BMP", 0644);
         fs::create_symlink("target.BMP", path("town.BMP"));
         own("town.BMP");
       },
       [&](const ProcessResult& result) {
         EXPECT_EQ(result.status, 0);
         EXPECT_TRUE(fs::is_symlink(path("town.BMP")));
         EXPECT_EQ(read_file(path("target.BMP")), scale1_of_empty);
       }},
      {"a picture with a second name is written in place", false,
       [&] {
         older("town.BMP", 0644);
         fs::create_hard_link(path("town.BMP"), path("other.BMP"));
       },
       [&](const ProcessResult& result) {
         saved(result);
         EXPECT_EQ(status_of("town.BMP").st_ino, inode_before);
         EXPECT_EQ(read_file(path("other.BMP")), scale1_of_empty);
       }},
      {"a read-only picture is refused and left alone", false, [&] { older("town.BMP", 0444); },
       [&](const ProcessResult& result) {
         EXPECT_EQ(result.err, "File can't open\n");
         EXPECT_EQ(result.status, 1);
         EXPECT_EQ(read_file(path("town.BMP")), older_picture);
       }},
      {"another user's picture is written in place and stays theirs", true,
       [&] {
         write_file(path("town.BMP"), older_picture);
         ASSERT_EQ(chmod(path("town.BMP").c_str(), 0666), 0);
         inode_before = status_of("town.BMP").st_ino;
       },
       [&](const ProcessResult& result) {
         saved(result);
         EXPECT_EQ(status_of("town.BMP").st_ino, inode_before);
         EXPECT_EQ(status_of("town.BMP").st_uid, 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) {
      std::printf("skipped: %s (only root can give a file to another user)\n", c.what);
      continue;
    }
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "town.MAP") {
        fs::remove(entry.path());
      }
    }
    c.set_up();
    const ProcessResult result = run({"town", "1"});
    c.check(result);
    for (const std::string& name : listing()) {
      EXPECT_EQ(name.find(".zonepix-"), std::string::npos) << name << " was left behind";
    }
  }
}

TEST_F(SafeSaveTest, DirectoryThatTakesNoNewFileHasItsPictureWrittenInPlace) {
  run_unprivileged();
  fs::create_directory(path("maps"));
  own("maps");
  write_file(path("maps/town.MAP"), empty_map);
  write_file(path("maps/town.BMP"), older_picture);
  own("maps/town.BMP");
  const ino_t inode_before = status_of("maps/town.BMP").st_ino;
  ASSERT_EQ(chmod(path("maps").c_str(), 0555), 0);
  const ProcessResult result = run({"maps/town", "1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(path("maps/town.BMP")), scale1_of_empty);
  EXPECT_EQ(status_of("maps/town.BMP").st_ino, inode_before);

  // The same directory with no picture yet: nothing can be made there.
  fs::remove(path("maps/town.BMP"));
  const ProcessResult refused = run({"maps/town", "1"});
  EXPECT_EQ(refused.err, "File can't open\n");
  EXPECT_EQ(refused.status, 1);
}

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

TEST_F(SafeSaveTest, SignalDuringTheSaveLeavesAWholePictureAndNothingElse) {
  write_file(path("town.MAP"), empty_map);
  const std::vector<std::uint8_t> full_detail = uniform_bmp(6'144, 8'192, 0x1084);
  int interrupted = 0;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      write_file(path("town.BMP"), older_picture);
      std::atomic<bool> sent = false;
      std::thread interrupter;
      ProcessOptions options;
      // As soon as the temporary picture appears, the signal is sent.
      options.on_start = [&](int process_id) {
        interrupter = std::thread([&, process_id] {
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (std::chrono::steady_clock::now() < give_up) {
            if (has_temporary(dir_.path())) {
              kill(process_id, signal_number);
              sent = true;
              return;
            }
            if (kill(process_id, 0) != 0) {
              return;
            }
          }
        });
      };
      const ProcessResult result = run({"town", "5"}, options);
      interrupter.join();
      ASSERT_TRUE(sent) << "the temporary picture never showed";
      SCOPED_TRACE(signal_number);
      if (result.status == 128 + signal_number) {
        ++interrupted;
        EXPECT_EQ(read_file(path("town.BMP")), older_picture);
      } else {
        // The signal came after the picture was in place.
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
}

TEST_F(SafeSaveTest, RunsSavingOneNameAtOnceLeaveOneWholePicture) {
  // town.MAP is empty; in town.map every tile pixel is 0x7E, which gives 0x7F9D at scale 4.
  write_file(path("town.MAP"), empty_map);
  std::vector<std::uint8_t> bright(map_size, 0);
  std::fill(bright.begin(), bright.begin() + 12'288, 0x7E);
  write_file(path("town.map"), bright);
  const std::vector<std::uint8_t> first = uniform_bmp(6'144, 8'192, 0x1084);
  const std::vector<std::uint8_t> second = uniform_bmp(1'024, 1'024, 0x7F9D);
  for (int round = 0; round < 3; ++round) {
    ProcessResult a;
    ProcessResult b;
    std::thread other([&] { b = run({"town.map", "4"}); });
    a = run({"town.MAP", "5"});
    other.join();
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    const std::vector<std::uint8_t> picture = read_file(path("town.BMP"));
    EXPECT_TRUE(picture == first || picture == second)
        << "a mixed picture of " << picture.size() << " bytes";
    EXPECT_EQ(listing(), (std::vector<std::string>{"town.BMP", "town.MAP", "town.map"}));
  }
}

TEST_F(SafeSaveTest, PipeThatIsTheMapIsRefusedAtOnce) {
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
}

}  // namespace
}  // namespace zonepix
