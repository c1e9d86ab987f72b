// Filling a file through its mapping: the bytes land in the file, a page the system refuses
// ends the filling with a failure and nothing else, a bus error that is not of the mapping
// still ends the process, and a size that cannot be reserved is no room.
#include "platform/mapping/mapped_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#ifdef __linux__
#include <linux/magic.h>
#endif
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mapping/filling.h"
#include "platform/mapping/picture_way.h"
#include "platform/mapping/threads.h"
#include "platform/process/system.h"

#include "support/files.h"
#include "support/platform_support.h"
#include "support/temp_dir.h"

namespace {

// A big-endian system draws full detail into a buffer and maps no picture, so a refused page
// of a mapping never reaches the tool there; and the emulator that runs a cross build's tests
// for one such system (s390x) does not hand that bus error to the program's handler.
constexpr bool refused_pages_tried = std::endian::native == std::endian::little;
constexpr const char* refused_pages_untried =
    "a big-endian system maps no picture, and its emulator does not pass a refused page's bus "
    "error to the program";

}  // namespace

namespace zonepix::platform {
namespace {

constexpr std::size_t file_size = (std::size_t{3} << 20) + 54;  // past one large page

#ifdef _WIN32
TEST(MappedFileTest, NothingIsMappedOnWindows) {
  FileMapping mapping;
  EXPECT_EQ(mapping.map(no_handle, file_size), MapStatus::not_mapped);
  EXPECT_FALSE(files_can_be_mapped());
}
#else

// An empty file opened for reading and writing, removed with the directory.
class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    descriptor_ = open((dir_ / "file").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor_, 0);
  }
  void TearDown() override {
    if (descriptor_ >= 0) {
      close(descriptor_);
    }
  }
  Handle file() const { return descriptor_; }

  testing::TempDir dir_;
  int descriptor_ = -1;
};

// Fills every byte with its offset's low byte, in `parts` bands of nearly equal size, and
// remembers how far each part came (in memory at every step, as a refused page leaves the
// filling without returning).
constexpr int most_parts = 64;
struct Filling {
  std::size_t size = 0;
  int parts = 1;
  volatile std::size_t done[most_parts] = {};  // bytes written by each part

  std::size_t from(int part) const { return size * static_cast<std::size_t>(part) / parts; }
  std::size_t to(int part) const { return from(part + 1); }
};
void fill_counting(void* context, std::uint8_t* bytes, int part) {
  auto& filling = *static_cast<Filling*>(context);
  const std::size_t from = filling.from(part);
  for (std::size_t at = from; at < filling.to(part); ++at) {
    bytes[at] = static_cast<std::uint8_t>(at);
    filling.done[part] = at + 1 - from;
  }
}

// In one part, or in many that several threads fill at once.
TEST_F(MappedFileTest, TheFileHoldsWhatTheFillingWrote) {
  for (const int parts : {1, 48}) {
    SCOPED_TRACE(parts);
    ASSERT_EQ(ftruncate(descriptor_, 0), 0);
    FileMapping mapping;
    const MapStatus status = mapping.map(file(), file_size);
    if (status == MapStatus::not_mapped) {
      GTEST_SKIP() << "the test folder's file system cannot reserve a file's size";
    }
    ASSERT_EQ(status, MapStatus::mapped);
    Filling filling{file_size, parts};
    EXPECT_TRUE(mapping.fill(fill_counting, &filling, parts));
    mapping.unmap();
    const std::vector<std::uint8_t> bytes = testing::read_file(dir_ / "file");
    ASSERT_EQ(bytes.size(), file_size);
    for (std::size_t at = 0; at < file_size; ++at) {
      ASSERT_EQ(bytes[at], static_cast<std::uint8_t>(at)) << at;
    }
  }
}

// The file cut short under its mapping, as another process or a failing disk can do: the page
// past its end is refused, the filling stops there with a failure, and the process goes on,
// with the bus error's handling as it was before.
TEST_F(MappedFileTest, ARefusedPageEndsTheFillingWithAFailure) {
  if (!refused_pages_tried) {
    GTEST_SKIP() << refused_pages_untried;
  }
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
  for (int round = 0; round < 2; ++round) {
    FileMapping mapping;
    const MapStatus status = mapping.map(file(), file_size);
    if (status == MapStatus::not_mapped) {
      GTEST_SKIP() << "the test folder's file system cannot reserve a file's size";
    }
    ASSERT_EQ(status, MapStatus::mapped);
    const long page = sysconf(_SC_PAGESIZE);
    ASSERT_EQ(ftruncate(descriptor_, page), 0);
    Filling filling{file_size};
    EXPECT_FALSE(mapping.fill(fill_counting, &filling)) << round;
    EXPECT_EQ(filling.done[0], static_cast<std::size_t>(page)) << round;
    ASSERT_EQ(ftruncate(descriptor_, 0), 0);
  }
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // The bus error is not blocked afterwards if it was not before.
  sigset_t mask;
  ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &mask), 0);
  EXPECT_EQ(sigismember(&mask, SIGBUS), 0);
}

// Filled by several threads at once, the file cut short in the middle: the thread whose part
// meets the first refused page stops exactly there, every other part is either whole or not
// begun (none runs on past the cut), and the filling fails with the process going on.
TEST_F(MappedFileTest, ARefusedPageStopsAFillingOfManyThreads) {
  if (!refused_pages_tried) {
    GTEST_SKIP() << refused_pages_untried;
  }
  constexpr int parts = 48;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    FileMapping mapping;
    const MapStatus status = mapping.map(file(), file_size);
    if (status == MapStatus::not_mapped) {
      GTEST_SKIP() << "the test folder's file system cannot reserve a file's size";
    }
    ASSERT_EQ(status, MapStatus::mapped);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t cut = file_size / 2 / page * page;
    ASSERT_EQ(ftruncate(descriptor_, static_cast<off_t>(cut)), 0);
    Filling filling{file_size, parts};
    EXPECT_FALSE(mapping.fill(fill_counting, &filling, parts));
    for (int part = 0; part < parts; ++part) {
      const std::size_t whole = filling.to(part) - filling.from(part);
      const std::size_t reachable =
          cut <= filling.from(part) ? 0 : std::min(whole, cut - filling.from(part));
      EXPECT_TRUE(filling.done[part] == 0 || filling.done[part] == reachable)
          << "part " << part << " wrote " << filling.done[part] << " of " << reachable;
    }
    ASSERT_EQ(ftruncate(descriptor_, 0), 0);
  }
  sigset_t mask;
  ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &mask), 0);
  EXPECT_EQ(sigismember(&mask, SIGBUS), 0);
}

// With the bus error blocked when the filling starts (as a parent may leave it), a refused
// page still ends the filling with a failure on each of its threads, and the signal is
// blocked again afterwards.
int refused_page_with_the_bus_error_blocked(Handle file) {
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  sigprocmask(SIG_BLOCK, &bus, nullptr);
  FileMapping mapping;
  if (mapping.map(file, file_size) != MapStatus::mapped ||
      ftruncate(static_cast<int>(file), 0) != 0) {
    return 3;
  }
  constexpr int parts = 8;
  Filling filling{file_size, parts};
  if (mapping.fill(fill_counting, &filling, parts)) {
    return 4;
  }
  for (int part = 0; part < parts; ++part) {
    if (filling.done[part] != 0) {
      return 6;
    }
  }
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGBUS) == 1 ? 0 : 5;
}

TEST_F(MappedFileTest, ARefusedPageIsCaughtWithTheBusErrorBlocked) {
  if (!refused_pages_tried) {
    GTEST_SKIP() << refused_pages_untried;
  }
  // Each case runs in a forked child that runs on without starting the test program anew: under
  // an emulator (a cross build's tests) a child cannot start a foreign program.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(std::_Exit(refused_page_with_the_bus_error_blocked(file())),
              ::testing::ExitedWithCode(0), "");
}

// A filling held in its first part until the test lets it write: fillings of several mappings
// run at once at known points, with no wait on a clock.
struct HeldFilling {
  Filling filling;
  std::binary_semaphore writing{0};  // given once the filling's writer runs
  std::binary_semaphore let{0};      // given by the test to let it write
};
void fill_when_let(void* context, std::uint8_t* bytes, int part) {
  auto& held = *static_cast<HeldFilling*>(context);
  held.writing.release();
  held.let.acquire();
  fill_counting(&held.filling, bytes, part);
}

// Whether `file` holds each offset's low byte, `size` of them.
bool holds_the_filling(const std::filesystem::path& file, std::size_t size) {
  const std::vector<std::uint8_t> bytes = testing::read_file(file);
  if (bytes.size() != size) {
    return false;
  }
  for (std::size_t at = 0; at < size; ++at) {
    if (bytes[at] != static_cast<std::uint8_t>(at)) {
      return false;
    }
  }
  return true;
}

// Three mappings of three files filled at once, each on a thread of its own: the first to
// start ends first, whole; the second, its file cut short, then meets a refused page while the
// third still runs, and fails alone; the third ends whole. Each mapping claims its account
// after the one before, so the one that fails has neither the first account nor the first
// filling's handler. As an exit code: 0 when each came out so and the bus error's disposition
// is the one before; the code of the first check that failed otherwise.
int fillings_at_once(const std::filesystem::path& folder) {
  constexpr int count = 3;
  std::array<int, count> files{};
  std::array<FileMapping, count> mappings;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path name = folder / ("at-once-" + std::to_string(i));
    files[i] = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (files[i] < 0 || mappings[i].map(files[i], file_size) != MapStatus::mapped) {
      return 3;
    }
  }
  struct sigaction before {};
  sigaction(SIGBUS, nullptr, &before);
  std::array<HeldFilling, count> held{};
  std::array<bool, count> filled{};
  std::array<std::thread, count> threads;
  const auto start = [&](int i) {
    held[i].filling.size = file_size;
    threads[i] = std::thread([&, i] { filled[i] = mappings[i].fill(fill_when_let, &held[i]); });
    held[i].writing.acquire();
  };
  for (int i = 0; i < count; ++i) {
    start(i);
  }
  held[0].let.release();
  threads[0].join();
  const long page = sysconf(_SC_PAGESIZE);
  if (ftruncate(files[1], page) != 0) {
    return 4;
  }
  held[1].let.release();
  threads[1].join();
  held[2].let.release();
  threads[2].join();
  for (FileMapping& mapping : mappings) {
    mapping.unmap();
  }
  for (const int file : files) {
    close(file);
  }
  if (!filled[0] || !holds_the_filling(folder / "at-once-0", file_size)) {
    return 5;
  }
  if (filled[1] || held[1].filling.done[0] != static_cast<std::size_t>(page)) {
    return 6;
  }
  if (!filled[2] || !holds_the_filling(folder / "at-once-2", file_size)) {
    return 7;
  }
  struct sigaction after {};
  sigaction(SIGBUS, nullptr, &after);
  return after.sa_handler == before.sa_handler ? 0 : 8;
}

TEST_F(MappedFileTest, ARefusedPageEndsOnlyItsOwnFillingAmongMany) {
  if (!refused_pages_tried) {
    GTEST_SKIP() << refused_pages_untried;
  }
  {
    FileMapping probe;
    if (probe.map(file(), file_size) != MapStatus::mapped) {
      GTEST_SKIP() << "the test folder's file system cannot reserve a file's size";
    }
  }
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(std::_Exit(fillings_at_once(dir_.path())), ::testing::ExitedWithCode(0), "");
}

// As many mappings at once as fillings have accounts; one more is not made (its file is then
// written from a buffer) until one of them is gone. Each mapping, filled or not, and each that
// could not be made, gives its account back: after many more than there are accounts, as
// many are made at once again.
TEST_F(MappedFileTest, EachMappingGivesItsAccountBack) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto map_all = [&] {
    std::deque<FileMapping> all;
    for (std::size_t i = 0; i < filling_account_count; ++i) {
      if (all.emplace_back().map(file(), page) != MapStatus::mapped) {
        all.clear();
        break;
      }
    }
    return all;
  };
  std::deque<FileMapping> all = map_all();
  if (all.empty()) {
    GTEST_SKIP() << "the test folder's file system cannot reserve a file's size";
  }
  FileMapping one_more;
  EXPECT_EQ(one_more.map(file(), page), MapStatus::not_mapped);
  all.pop_back();
  EXPECT_EQ(one_more.map(file(), page), MapStatus::mapped);
  one_more.unmap();
  all.clear();
  for (std::size_t round = 0; round < 2 * filling_account_count; ++round) {
    FileMapping mapping;
    ASSERT_EQ(mapping.map(file(), page), MapStatus::mapped) << round;
    if (round % 2 == 0) {
      Filling filling{page};
      ASSERT_TRUE(mapping.fill(fill_counting, &filling)) << round;
    }
    FileMapping not_made;
    ASSERT_EQ(not_made.map(no_handle, page), MapStatus::not_mapped) << round;
  }
  EXPECT_EQ(map_all().size(), filling_account_count);
}

// A bus error during the filling that is not a page of this mapping refused goes to the
// disposition that was there before the filling (the tool's own handler, which ends the
// process by it, a handler that takes the signal's information, or the default action): one
// sent by a process, even one that names an address in the mapping, and one that a page of
// another mapping raised. Where the bus error was ignored, one sent is dropped and the filling
// goes on; one that a page raised still ends the process, as the system ends it.
enum class OtherBusError { sent, queued_into_the_mapping, of_another_mapping };
enum class Before { plain_handler, informed_handler, default_action, ignored };

struct OtherFilling {
  OtherBusError kind;
  std::uint8_t* elsewhere;  // a page of another mapping that its file no longer reaches
};

// As an exit code: 0 when the filling came to its end, 1 when it did not.
int bus_error_during_a_filling(Handle file, Before disposition, OtherFilling other) {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction before {};
  sigemptyset(&before.sa_mask);
  switch (disposition) {
    case Before::plain_handler:
      before.sa_handler = [](int) { std::_Exit(42); };
      break;
    case Before::informed_handler:
      before.sa_flags = SA_SIGINFO;
      before.sa_sigaction = [](int signal_number, siginfo_t* info, void*) {
        std::_Exit(signal_number == SIGBUS && info->si_signo == SIGBUS ? 43 : 44);
      };
      break;
    case Before::default_action:
      before.sa_handler = SIG_DFL;
      break;
    case Before::ignored:
      before.sa_handler = SIG_IGN;
      break;
  }
  sigaction(SIGBUS, &before, nullptr);
  FileMapping mapping;
  if (mapping.map(file, file_size) != MapStatus::mapped) {
    return 3;
  }
  const bool filled = mapping.fill(
      [](void* context, std::uint8_t* bytes, int /*part*/) {
        const auto& [kind, elsewhere] = *static_cast<const OtherFilling*>(context);
        switch (kind) {
          case OtherBusError::sent:
            raise(SIGBUS);
            break;
          case OtherBusError::queued_into_the_mapping: {
#ifdef SYS_rt_sigqueueinfo
            siginfo_t info{};
            info.si_signo = SIGBUS;
            info.si_code = SI_QUEUE;
            info.si_addr = bytes;
            syscall(SYS_rt_sigqueueinfo, getpid(), SIGBUS, &info);
#else
            (void)bytes;
            raise(SIGBUS);
#endif
            break;
          }
          case OtherBusError::of_another_mapping:
            *elsewhere = 1;
            break;
        }
      },
      &other);
  return filled ? 0 : 1;
}

TEST_F(MappedFileTest, ABusErrorNotOfTheMappingGoesToTheDispositionBefore) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // Another file, mapped past its end.
  const int other_file =
      open((dir_ / "other").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(other_file, 0);
  void* other_pages = mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_SHARED, other_file, 0);
  ASSERT_NE(other_pages, MAP_FAILED);
  {
    FileMapping probe;
    if (probe.map(file(), file_size) != MapStatus::mapped) {
      GTEST_SKIP() << "the test folder's file system cannot reserve a file's size";
    }
  }
  const auto exited = [](int code) {
    return std::function<bool(int)>(::testing::ExitedWithCode(code));
  };
  const std::function<bool(int)> killed = ::testing::KilledBySignal(SIGBUS);
  const struct {
    Before before;
    std::function<bool(int)> sent;    // how the child ends for one sent, or queued
    std::function<bool(int)> raised;  // and for one of another mapping
  } cases[] = {{Before::plain_handler, exited(42), exited(42)},
               {Before::informed_handler, exited(43), exited(43)},
               {Before::default_action, killed, killed},
               {Before::ignored, exited(0), killed}};
  for (const auto& [before, sent, raised] : cases) {
    for (const OtherBusError kind : {OtherBusError::sent, OtherBusError::queued_into_the_mapping,
                                     OtherBusError::of_another_mapping}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(before)) + ", " +
                   std::to_string(static_cast<int>(kind)));
      const std::function<bool(int)>& ends =
          kind == OtherBusError::of_another_mapping ? raised : sent;
      EXPECT_EXIT(std::_Exit(bus_error_during_a_filling(
                      file(), before, {kind, static_cast<std::uint8_t*>(other_pages)})),
                  ends, "");
    }
  }
  munmap(other_pages, 1 << 16);
  close(other_file);
}

// What reserving the size gives under a file-size limit of 1 MiB, as a code to exit with. The
// child is set up as the tool sets itself up (which ignores the file-size signal, so that the
// limit shows as a failed call); the tool's own run under the limit, from a shell's default
// disposition, is tested end to end.
int reserved_under_a_limit(Handle file) {
  prepare_process();
  const rlimit limit{1 << 20, 1 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  FileMapping mapping;
  const MapStatus status = mapping.map(file, file_size);
  return status == MapStatus::no_room ? 0 : status == MapStatus::not_mapped ? 3 : 4;
}

TEST_F(MappedFileTest, ASizePastTheFileSizeLimitIsNoRoom) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(std::_Exit(reserved_under_a_limit(file())), ::testing::ExitedWithCode(0), "");
}

#ifdef __linux__
// Whether a picture replaced whole on tmpfs is drawn into its file, asked in a child kept to
// `processors` of this process's processors, as an exit code: 0 no, 1 yes, 3 when the child
// could not be kept to them.
int tmpfs_pays_on(std::uint64_t kind, int processors) {
  const testing::KeptToProcessors kept(processors);
  if (!kept.kept()) {
    return 3;
  }
  const WayFacts facts{true, files_can_be_mapped(), processors_available(), file_system_named(kind),
                       true};
  return choose_way(facts) == Way::mapped_file ? 1 : 0;
}

// A tmpfs directory is worth filling through a mapping only where the filling has four
// threads or more to share the clearing of its pages.
TEST_F(MappedFileTest, ATmpfsDirectoryIsWorthMappingOnlyOnFourThreads) {
  struct stat shm {};
  if (stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode)) {
    GTEST_SKIP() << "no /dev/shm";
  }
  OpenedDirectory opened;
  ASSERT_EQ(system_file_system()->open_directory("/dev/shm/town.BMP", opened), Failure::none);
  const std::uint64_t kind = opened.directory->file_system_kind();
  opened.directory.reset();
  EXPECT_EQ(kind, TMPFS_MAGIC);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(std::_Exit(tmpfs_pays_on(kind, 1)), ::testing::ExitedWithCode(0), "");
  if (processors_available() < fewest_threads_on_tmpfs_and_btrfs) {
    GTEST_SKIP() << "this process may run on fewer than " << fewest_threads_on_tmpfs_and_btrfs
                 << " processors";
  }
  EXPECT_EXIT(std::_Exit(tmpfs_pays_on(kind, fewest_threads_on_tmpfs_and_btrfs - 1)),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(tmpfs_pays_on(kind, fewest_threads_on_tmpfs_and_btrfs)),
              ::testing::ExitedWithCode(1), "");
}
#endif

#endif

}  // namespace
}  // namespace zonepix::platform
