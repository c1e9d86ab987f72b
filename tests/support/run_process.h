// Running the built tool as a child process and collecting what it did.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zonepix::testing {

struct ProcessOptions {
  std::filesystem::path directory;            // the child's working directory
  std::optional<rlim_t> address_space_limit;  // RLIMIT_AS, in bytes
  std::optional<rlim_t> file_size_limit;      // RLIMIT_FSIZE, with SIGXFSZ ignored
  bool one_stream = false;                    // standard error goes into standard output
  std::vector<std::string> environment;       // extra NAME=VALUE entries
};

struct ProcessResult {
  int status = -1;  // the exit status, or 128 + the signal that ended the child
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` (not counting the program's name, which is passed as
// argument 0) and waits for it. No standard input.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments, const ProcessOptions& options);

}  // namespace zonepix::testing
