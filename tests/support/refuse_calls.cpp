// Runs a program with some system calls refused, as a system the tests cannot make refuses
// them:
//
//   refuse_calls statx-EPERM|statx-ENOSYS|plain-file-system PROGRAM [ARGUMENT...]
//
// statx-EPERM and statx-ENOSYS answer statx with that error, as a container's filter of a few
// years ago (EPERM) or a kernel before 4.11 (ENOSYS) does. plain-file-system answers as a file
// system that makes no file without a name and whose renames can neither refuse a taken name
// nor exchange two (FUSE, a network's, an older kernel): openat with O_TMPFILE fails with
// EOPNOTSUPP, and renameat2 with EINVAL. It installs a seccomp filter that answers so and lets
// every other call through, then starts PROGRAM in its place. Ends with status 125 and a line
// on standard error where this process may not install a filter.
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

sock_filter refuse(unsigned error) {
  return BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error);
}

constexpr sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
constexpr sock_filter load_call = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));

// Where the low 32 bits of a call's third argument are, on this processor.
constexpr unsigned third_argument_low =
    offsetof(seccomp_data, args) + 2 * sizeof(__u64) +
    (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : sizeof(__u32));

std::vector<sock_filter> statx_refused(unsigned error) {
  return {load_call, BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_statx, 0, 1), refuse(error), allow};
}

std::vector<sock_filter> plain_file_system() {
  constexpr unsigned unnamed = O_TMPFILE & ~O_DIRECTORY;
  return {
      load_call,
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
      refuse(EINVAL),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 1, 0),
      allow,
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, third_argument_low),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed, 0, 1),
      refuse(EOPNOTSUPP),
      allow,
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<sock_filter> program;
  if (argc >= 3 && std::strcmp(argv[1], "statx-EPERM") == 0) {
    program = statx_refused(EPERM);
  } else if (argc >= 3 && std::strcmp(argv[1], "statx-ENOSYS") == 0) {
    program = statx_refused(ENOSYS);
  } else if (argc >= 3 && std::strcmp(argv[1], "plain-file-system") == 0) {
    program = plain_file_system();
  } else {
    std::fputs(
        "usage: refuse_calls statx-EPERM|statx-ENOSYS|plain-file-system PROGRAM [ARGUMENT...]\n",
        stderr);
    return 2;
  }
  const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::fprintf(stderr, "refuse_calls: cannot install a filter: %s\n", std::strerror(errno));
    return 125;
  }
  execv(argv[2], argv + 2);
  std::fprintf(stderr, "refuse_calls: cannot start %s: %s\n", argv[2], std::strerror(errno));
  return 126;
}
