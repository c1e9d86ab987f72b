// Runs a program with the statx system call refused, as a container's filter of a few years
// ago refuses it (EPERM) or a kernel before 4.11 lacks it (ENOSYS):
//
//   refuse_statx EPERM|ENOSYS PROGRAM [ARGUMENT...]
//
// It installs a seccomp filter that answers statx with that error and lets every other call
// through, then starts PROGRAM in its place. Ends with status 125 and a line on standard
// error where this process may not install a filter.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "EPERM") != 0 && std::strcmp(argv[1], "ENOSYS") != 0)) {
    std::fputs("usage: refuse_statx EPERM|ENOSYS PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const unsigned error = std::strcmp(argv[1], "EPERM") == 0 ? EPERM : ENOSYS;
  std::array<sock_filter, 4> program = {{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_statx, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
  const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::fprintf(stderr, "refuse_statx: cannot install a filter: %s\n", std::strerror(errno));
    return 125;
  }
  execv(argv[2], argv + 2);
  std::fprintf(stderr, "refuse_statx: cannot start %s: %s\n", argv[2], std::strerror(errno));
  return 126;
}
