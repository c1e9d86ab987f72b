// Running the built tool as a child process and collecting what it did.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zonepix::testing {

// The child starts as a user's shell would start it: default signal dispositions, no signal
// blocked, no standard input, and both output streams collected, unless an option says other.
struct ProcessOptions {
  std::filesystem::path directory;                   // the child's working directory
  std::optional<std::uint64_t> address_space_limit;  // RLIMIT_AS, in bytes
  std::optional<std::uint64_t> file_size_limit;      // RLIMIT_FSIZE, in bytes; SIGXFSZ as is
  std::optional<std::uint64_t> open_file_limit;      // RLIMIT_NOFILE
  std::optional<std::uint64_t> core_file_limit;      // RLIMIT_CORE, in bytes
  bool one_stream = false;                           // standard error goes into standard output
  bool output_reader_closed = false;                 // standard output: a pipe nobody reads
  std::filesystem::path output_file;                 // standard output: this file, if given
  std::optional<std::uint32_t> user;                 // run as this user and its group (root only)
  std::vector<std::string> environment;              // extra NAME=VALUE entries
  std::function<void(int process_id)> on_start;      // called once the child has started
};

struct ProcessResult {
  int status = -1;  // the exit status, or 128 + the signal that ended the child
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` (not counting the program's name, which is passed as
// argument 0) and waits for it.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments, const ProcessOptions& options);

}  // namespace zonepix::testing
