#include "support/run_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace zonepix::testing {
namespace {

void set_limit(int resource, std::uint64_t value) {
  const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  setrlimit(resource, &limit);
}

// What a shell gives a command it starts: every signal at its default action, none blocked.
// The test runner itself may ignore some (SIGPIPE, for one), and the child must not inherit
// that.
void default_signals() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) {
      signal(signal_number, SIG_DFL);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child, after fork: only async-signal-safe calls until exec. `out_fd` is already the
// descriptor standard output is to have.
[[noreturn]] void start_child(const std::vector<char*>& argv, const std::vector<char*>& envp,
                              const ProcessOptions& options, int out_fd, int err_fd) {
  const int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, STDIN_FILENO);
  if (null_fd > STDERR_FILENO) {
    close(null_fd);
  }
  dup2(out_fd, STDOUT_FILENO);
  dup2(options.one_stream ? out_fd : err_fd, STDERR_FILENO);
  if (chdir(options.directory.c_str()) != 0) {
    _exit(126);
  }
  if (options.user) {
    const auto id = static_cast<uid_t>(*options.user);
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(id)) != 0 || setuid(id) != 0) {
      _exit(125);
    }
  }
  if (options.address_space_limit) {
    set_limit(RLIMIT_AS, *options.address_space_limit);
  }
  if (options.file_size_limit) {
    set_limit(RLIMIT_FSIZE, *options.file_size_limit);
  }
  if (options.open_file_limit) {
    set_limit(RLIMIT_NOFILE, *options.open_file_limit);
  }
  if (options.core_file_limit) {
    set_limit(RLIMIT_CORE, *options.core_file_limit);
  }
  default_signals();
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// A pipe whose two ends are closed when a program is started.
std::array<int, 2> make_pipe() {
  std::array<int, 2> ends{};
  if (pipe(ends.data()) != 0) {
    throw std::runtime_error("pipe failed");
  }
  for (const int end : ends) {
    fcntl(end, F_SETFD, FD_CLOEXEC);
  }
  return ends;
}

// Reads both pipes to their end, whichever the child fills first.
void collect(int out_fd, int err_fd, ProcessResult& result) {
  std::array<pollfd, 2> fds = {{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<std::string*, 2> into = {&result.out, &result.err};
  int open_count = err_fd >= 0 ? 2 : 1;
  if (err_fd < 0) {
    fds[1].fd = -1;
  }
  std::array<char, 65536> buffer{};
  while (open_count > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("poll failed");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        into[i]->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments,
                          const ProcessOptions& options) {
  std::string program_name = program.string();
  std::vector<std::string> argument_copies = arguments;
  std::vector<char*> argv = {program_name.data()};
  for (auto& argument : argument_copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
#ifdef ZONEPIX_CHILD_EMULATOR
  // The tests of a cross build run under an emulator, and so must the programs they start.
  std::string emulator = ZONEPIX_CHILD_EMULATOR;
  argv.insert(argv.begin(), emulator.data());
#endif
  std::vector<std::string> environment_copies = options.environment;
  std::vector<char*> envp;
  // The extra entries replace inherited ones of the same name.
  auto overridden = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::any_of(environment_copies.begin(), environment_copies.end(),
                       [&](const std::string& extra) {
                         return std::string_view{extra}.substr(0, extra.find('=')) == name;
                       });
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!overridden(*entry)) {
      envp.push_back(*entry);
    }
  }
  for (auto& entry : environment_copies) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  std::array<int, 2> out_pipe = make_pipe();
  std::array<int, 2> err_pipe = make_pipe();
  // Standard output is the pipe's writing end, or a file; the reading end is kept only when
  // the output is collected.
  int child_out = out_pipe[1];
  if (!options.output_file.empty()) {
    child_out = open(options.output_file.c_str(), O_WRONLY | O_CLOEXEC);
    if (child_out < 0) {
      throw std::runtime_error("cannot open " + options.output_file.string());
    }
  }
  const bool collect_out = child_out == out_pipe[1] && !options.output_reader_closed;
  if (!collect_out) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    start_child(argv, envp, options, child_out, err_pipe[1]);
  }
  if (child_out != out_pipe[1]) {
    close(child_out);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.on_start) {
    options.on_start(child);
  }
  ProcessResult result;
  if (options.one_stream) {
    close(err_pipe[0]);
    if (out_pipe[0] >= 0) {
      collect(out_pipe[0], -1, result);
    }
  } else if (out_pipe[0] >= 0) {
    collect(out_pipe[0], err_pipe[0], result);
  } else {
    collect(err_pipe[0], -1, result);
    result.err = std::move(result.out);
    result.out.clear();
  }
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return result;
}

}  // namespace zonepix::testing
