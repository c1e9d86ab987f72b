// How a picture is written: drawn straight into its new file through a mapping of the file's
// pages (see mapped_file.h), or drawn into a buffer that is then saved. The way is chosen here
// alone, from plain facts that the conversion gathers once; a new way, or a new rule for when
// the mapped file is used, is an edit of choose_way.
#pragma once

#include <cstdint>
#include <optional>

namespace zonepix::platform {

// The kinds of file system whose directories the choice tells apart.
enum class FileSystemKind { ext4, xfs, tmpfs, btrfs, other };

// The kind of the file system `file_system`, as Directory::file_system_kind gives it.
FileSystemKind file_system_named(std::uint64_t file_system);

// On tmpfs and btrfs, the fewest threads that make the mapped file pay (see choose_way).
inline constexpr int fewest_threads_on_tmpfs_and_btrfs = 4;

struct WayFacts {
  // The scale's rows are drawn in the order and byte order the file stores them (full detail
  // on a little-endian system).
  bool drawn_in_file_order = false;
  // This system fills files through mappings.
  bool system_maps_files = false;
  // How many processors the run may use.
  int processors = 1;
  // The kind of file system that holds the picture's directory; none until it is looked at.
  std::optional<FileSystemKind> directory_file_system;
  // Whether the picture is replaced whole through a new file beside it (not written in place);
  // none until the picture's name is looked at.
  std::optional<bool> replaced_whole;
};

enum class Way {
  buffer,       // drawn into a buffer and saved from there
  mapped_file,  // drawn straight into the picture's new file
  undecided,    // the facts not yet gathered decide: look at the picture's directory and name
};

// The way the facts choose; undecided only while a fact that could still decide is missing.
// Measured, whole runs at full detail against writing from a buffer (15-core AMD EPYC): on ext4
// and xfs, which keep a mapped file in large pages when asked, the mapped file takes about two
// thirds of the time on one thread and a third on eight; on tmpfs and btrfs it takes longer on
// one or two threads (1.11 and 1.24 times on tmpfs, without and with an older picture, on
// two), and less from four on (0.83 and 0.96 times on tmpfs, 0.73 and 0.77 on btrfs, on four;
// about 0.8 on six and eight), where the threads share the clearing of the pages. Everything
// else is untried, and written from a buffer.
Way choose_way(const WayFacts& facts);

}  // namespace zonepix::platform
