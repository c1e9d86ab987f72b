// What the tool asks of the operating system besides saving the picture: the process's set-up,
// the console and reading the map file. system_posix.cpp serves Linux and macOS and
// system_windows.cpp serves Windows; only src/platform includes a system header, so the stages
// are the same code, and give the same bytes, messages and statuses, everywhere.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_identity.h"

namespace zonepix::platform {

// Sets the process up before anything else runs. A console write to a pipe whose reader has
// gone, and a picture write past the file-size limit, then fail like any other write instead
// of ending the process. Every other signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM and the rest; on Windows, Ctrl+C, Ctrl+Break and
// the console closing) first undoes what the save in progress has made (see OutputFile), then
// ends the process as it would have. A signal that the parent set to be ignored stays ignored.
void prepare_process();

enum class ConsoleStream { output, error };

// Writes all of `text` to the stream, raw (no line ends are translated), in one call where the
// system takes it all at once. A failure is dropped: a console that is gone or full is no
// reason to stop a conversion.
void write_console(ConsoleStream stream, std::string_view text);

enum class ReadStatus {
  read,
  cannot_open,  // missing, not permitted, or a directory
  cannot_read,  // opened, but reading failed part-way (an I/O error)
};

struct ReadResult {
  ReadStatus status = ReadStatus::cannot_open;
  FileIdentity identity;  // of the file read, when read
  // The system's own number for what went wrong: an errno value on POSIX systems, a
  // GetLastError() value on Windows; 0 when read.
  int system_error = 0;
};

// Reads the file `name` as raw bytes into `into`, until `into` is full or the file ends;
// whatever the file does not reach is left as it was.
ReadResult read_file_prefix(const std::string& name, std::span<std::uint8_t> into);

}  // namespace zonepix::platform
