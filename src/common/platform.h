// Everything the tool asks of the operating system, in one place: the process's signals, the
// console, reading the map file, writing the picture safely, and advice on the picture's
// memory. platform_posix.cpp serves Linux and macOS and platform_windows.cpp serves Windows;
// no other source file of the tool includes a system header, so the stages are the same code,
// and give the same bytes, messages and statuses, everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/file_identity.h"
#include "common/pieces.h"

namespace zonepix::platform {

// Sets the process up before anything else runs. A console write to a pipe whose reader has
// gone, and a picture write past the file-size limit, then fail like any other write instead
// of ending the process. The signals that interrupt a run (SIGINT, SIGTERM, SIGHUP; on
// Windows, Ctrl+C and the console closing) remove the temporary picture, if one exists, and
// then end the process as they would have. A signal that the parent set to be ignored stays
// ignored.
void prepare_process();

enum class ConsoleStream { output, error };

// Writes all of `text` to the stream, raw (no line ends are translated), in one call where the
// system takes it all at once. A failure is dropped: a console that is gone or full is no
// reason to stop a conversion.
void write_console(ConsoleStream stream, std::string_view text);

enum class ReadStatus {
  read,
  cannot_open,  // missing, not permitted, or a directory
  cannot_read,  // opened, but reading failed part-way
};

struct ReadResult {
  ReadStatus status = ReadStatus::cannot_open;
  FileIdentity identity;  // of the file read, when read
};

// Reads the file `name` as raw bytes into `into`, until `into` is full or the file ends;
// whatever the file does not reach is left as it was.
ReadResult read_file_start(const std::string& name, std::span<std::uint8_t> into);

// Tells the system that `block` (`bytes` long, aligned to `huge_page_size`) is about to be
// written in full, so that it may map it on huge pages. Does nothing where there are none.
inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;
void advise_huge_pages(void* block, std::size_t bytes);

enum class CreateStatus {
  created,
  cannot_open,  // no such directory, no permission (a read-only picture too), a directory
  is_the_map,   // the name leads to the map file; nothing was opened for writing
};

// How a picture is being written: see OutputFile.
enum class WriteMode { none, replacing, created_in_place, existing_in_place, other_in_place };

// The picture being written. Where an existing picture can be replaced whole, the bytes go to
// a new hidden file beside it (".zonepix-<process>-<n>.tmp"), which finish() renames over the
// picture's name: the old picture stays whole until then, and a failure leaves it untouched.
// Where renaming would change what others rely on, the picture is written in place instead:
// through a symbolic link, into a file with more than one name, into something that is not a
// regular file, into another user's file, or where the directory takes no new file.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file that was not finished is abandoned: a temporary file is removed, a file that this
  // run created in place is removed, an existing file written in place is left empty.
  ~OutputFile();

  // Opens the picture `name` for writing. Refuses, before opening anything for writing, when
  // the name leads to the file `map`.
  CreateStatus create(const std::string& name, const FileIdentity& map);

  // Writes `pieces` in order (they are used as working space). False on a failure.
  bool write(std::span<Piece> pieces);

  // Closes the file and puts the picture under its name. False when the close or the renaming
  // failed; the file is then abandoned as by the destructor.
  bool finish();

 private:
  void abandon();

  std::intptr_t handle_ = -1;  // a descriptor, or a Windows handle
  WriteMode mode_ = WriteMode::none;
  std::string name_;
  std::string temporary_name_;
};

}  // namespace zonepix::platform
