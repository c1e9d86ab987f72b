// Converts the map town.MAP of each folder into town.BMP at full detail, each on a thread of
// its own, all at once, as a program that uses the library may:
//
//   convert_at_once CHOSEN FOLDER...
//
// Every thread but that of folder number CHOSEN (from 0) first reserves a byte of a scratch
// file of its own, with the call that reserves a picture's file: a fault that strace injects
// into each thread's first such call (it counts calls thread by thread) then falls on the
// conversion of folder CHOSEN alone. The threads start converting together once each has
// come so far. Prints a line for each folder, in order: "ok", or the status's message.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <zonepix/zonepix.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: convert_at_once CHOSEN FOLDER...\n", stderr);
    return 2;
  }
  const int chosen = std::atoi(argv[1]);
  const std::vector<std::string> folders(argv + 2, argv + argc);
  std::vector<zonepix::Status> statuses(folders.size(), zonepix::Status::cannot_write);
  std::latch together(static_cast<std::ptrdiff_t>(folders.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    threads.emplace_back([&, i] {
      if (static_cast<int>(i) != chosen) {
        const int scratch = memfd_create("scratch", MFD_CLOEXEC);
        if (scratch >= 0) {
          static_cast<void>(fallocate(scratch, 0, 0, 1));
          close(scratch);
        }
      }
      together.arrive_and_wait();
      statuses[i] = zonepix::convert(folders[i] + "/town.MAP", folders[i] + "/town.BMP", 5);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const zonepix::Status status : statuses) {
    std::printf("%s\n", status == zonepix::Status::ok
                            ? "ok"
                            : std::string(zonepix::message(status)).c_str());
  }
  return 0;
}
