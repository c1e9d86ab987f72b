// Runs one command and prints its wall time in nanoseconds and its peak resident memory in
// KiB, as "NANOSECONDS KIB". Small on purpose: the kernel counts the resident memory that the
// child had before it started the command, which is this program's, not the harness's.
//
// Usage: zonepix_measure COMMAND [ARGUMENT...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

extern char** environ;

namespace {

// The peak resident memory in KiB. Linux and the BSDs count ru_maxrss in KiB, macOS in bytes.
long peak_resident_kib(const rusage& usage) {
#ifdef __APPLE__
  return usage.ru_maxrss / 1024;
#else
  return usage.ru_maxrss;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: zonepix_measure COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  // The command's standard output goes to the null device, so that its progress lines cost
  // the same wherever the harness reads this program's own output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[1], &actions, nullptr, argv + 1, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    errno = spawned;
    std::perror("zonepix_measure");
    return 2;
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("zonepix_measure");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const long long nanoseconds =
      (end.tv_sec - start.tv_sec) * 1'000'000'000LL + (end.tv_nsec - start.tv_nsec);
  std::printf("%lld %ld\n", nanoseconds, peak_resident_kib(usage));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
