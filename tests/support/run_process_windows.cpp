// The process runner on Windows: CreateProcess with pipes, each read by a thread of its own.
// What Windows cannot give a child (resource limits, another user) is refused rather than
// left out, and tests that need it are skipped there (support/platform_support.h).
#include "support/run_process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace zonepix::testing {
namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it holds
// white space or a quote or is empty; a quote escaped, and the backslashes before a quote or
// the closing quote doubled.
void append_argument(std::string& line, const std::string& argument) {
  if (!line.empty()) {
    line += ' ';
  }
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

// Names of environment variables compare without regard to case on Windows.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view name_of(std::string_view entry) {
  // An entry may begin with '=' (the current directory of each drive).
  return entry.substr(0, entry.find('=', 1));
}

// The inherited environment with the extra entries in place of those of the same name, as
// the block CreateProcess takes: entries ended by a zero byte, and one more at the end.
std::string environment_block(const std::vector<std::string>& extra) {
  std::string block;
  char* inherited = GetEnvironmentStringsA();
  for (const char* entry = inherited; entry != nullptr && *entry != '\0';
       entry += std::string_view(entry).size() + 1) {
    const std::string_view name = name_of(entry);
    const bool overridden = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
      return same_name(name_of(e), name);
    });
    if (!overridden) {
      block.append(entry).append(1, '\0');
    }
  }
  if (inherited != nullptr) {
    FreeEnvironmentStringsA(inherited);
  }
  for (const std::string& entry : extra) {
    block.append(entry).append(1, '\0');
  }
  block.append(1, '\0');
  return block;
}

// Closes a handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    handle_ = handle;
  }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// A pipe whose writing end the child inherits and whose reading end it does not.
void make_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0) ||
      !SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
}

HANDLE open_inheritable(const std::wstring& name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE file =
      CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  &inheritable, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open a file for the child");
  }
  return file;
}

// Reads a pipe to its end on a thread of its own.
std::thread read_all(HANDLE pipe, std::string& into) {
  return std::thread([pipe, &into] {
    std::array<char, 65536> buffer{};
    DWORD got = 0;
    while (ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got > 0) {
      into.append(buffer.data(), got);
    }
  });
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments,
                          const ProcessOptions& options) {
  // No core files are written on Windows, so a limit on them asks nothing.
  if (options.address_space_limit || options.file_size_limit || options.open_file_limit) {
    throw std::runtime_error("Windows has no resource limits for a child process");
  }
  if (options.user) {
    throw std::runtime_error("the tests cannot start a child as another user on Windows");
  }
  std::string command_line;
  append_argument(command_line, program.string());
  for (const std::string& argument : arguments) {
    append_argument(command_line, argument);
  }
  std::string environment = environment_block(options.environment);

  Handle out_read;
  Handle out_write;
  Handle err_read;
  Handle err_write;
  make_pipe(out_read, out_write);
  make_pipe(err_read, err_write);
  const Handle input(open_inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
  Handle output_file;
  HANDLE child_out = out_write.get();
  if (!options.output_file.empty()) {
    output_file.reset(
        open_inheritable(options.output_file.wstring(), GENERIC_WRITE, OPEN_EXISTING));
    child_out = output_file.get();
  }
  const bool collect_out = child_out == out_write.get() && !options.output_reader_closed;
  if (!collect_out) {
    out_read.reset();
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = child_out;
  startup.hStdError = options.one_stream ? child_out : err_write.get();
  PROCESS_INFORMATION started{};
  const std::string directory = options.directory.string();
  const auto start = [&] {
    return CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                          environment.data(), directory.empty() ? nullptr : directory.c_str(),
                          &startup, &started) != 0;
  };
  // Wine has been seen to refuse a start now and then under load (once in some 800); the
  // program has not run then, so a second try tells nothing about it.
  bool running = start();
  if (!running) {
    Sleep(100);
    running = start();
  }
  if (!running) {
    throw std::runtime_error("CreateProcess failed for " + program.string() + " with error " +
                             std::to_string(GetLastError()));
  }
  const Handle process(started.hProcess);
  const Handle thread(started.hThread);
  // Only the child holds the writing ends now, so each pipe ends when the child does.
  out_write.reset();
  err_write.reset();
  output_file.reset();
  if (options.on_start) {
    options.on_start(static_cast<int>(started.dwProcessId));
  }

  ProcessResult result;
  std::thread out_reader;
  std::thread err_reader;
  if (collect_out) {
    out_reader = read_all(out_read.get(), result.out);
  }
  if (options.one_stream) {
    err_read.reset();
  } else {
    err_reader = read_all(err_read.get(), result.err);
  }
  if (out_reader.joinable()) {
    out_reader.join();
  }
  if (err_reader.joinable()) {
    err_reader.join();
  }
  WaitForSingleObject(process.get(), INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.get(), &exit_code);
  result.status = static_cast<int>(exit_code);
  return result;
}

}  // namespace zonepix::testing
