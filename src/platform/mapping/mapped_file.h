// Filling a new file through a shared mapping of its own pages rather than writing it from a
// buffer: the bytes are then stored once, in the pages the file keeps, instead of once in the
// buffer and again in the file. Only where the file system gains from it (see choose_way in
// picture_way.h).
//
// The file's size is reserved on its disk before the mapping is made, so that no page of it
// can lack room; if the system still cannot give a page (the file was cut short meanwhile, a
// disk failed), the access ends the filling with a failure instead of the process. A file
// system that compresses reserves the bytes uncompressed, and keeps them so on the disk:
// where btrfs refuses the reservation, the file is written from a buffer instead, which takes
// only what its compressed bytes need; where it grants it, the mapped file takes its whole
// size there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/save/file_system.h"

namespace zonepix::platform {

struct FillingAccount;

// Whether this system fills any file through a mapping. Where it does not, a save need not
// open the picture's directory only to ask what file system holds it.
bool files_can_be_mapped();

// How many threads fill a mapping of `parts` parts: one per processor this process may run on,
// up to most_filling_threads. Each thread faults in pages of its own, and the system clears
// and takes them into the file at once on each processor. Measured at full detail on ext4
// (15-core AMD EPYC, whole runs): 35 ms on one thread, 22 on three, 18 on four, 14.5 on six,
// 13.5 on eight, 13 on twelve.
inline constexpr int most_filling_threads = 8;
int filling_threads(int parts);

enum class MapStatus {
  mapped,
  not_mapped,  // the file system cannot reserve (or btrfs, which may compress, lacks the room
               // for the bytes uncompressed), no address space for the mapping, or as many
               // mappings as fillings may run at once (filling_account_count) are made: write it
  no_room,     // the size could not be reserved: no space, a quota, or the file-size limit
};

class FileMapping {
 public:
  FileMapping() = default;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping() { unmap(); }

  // Reserves `size` bytes for the open, empty file `file` (opened for reading and writing), and
  // maps them for writing, asked to be held in large pages unless `large_pages` is false (for
  // the benchmarks that show what the request is worth).
  MapStatus map(Handle file, std::size_t size, bool large_pages = true);

  // The mapped bytes, or null.
  std::uint8_t* bytes() const { return bytes_; }

  // Calls writer(context, bytes(), part) once for each part from 0 to parts - 1 to write the
  // bytes, on up to filling_threads(parts) threads at once (see run_on_threads), so the parts
  // must write bytes of their own. False when the system refused one of the mapped pages: the
  // part that met it stopped there, the others stopped before their next part, and the file
  // holds what it holds. Mappings of different files fill at once on any threads of the
  // process, each one filling at a time; the writer must not throw, and must leave nothing to
  // undo if stopped.
  bool fill(void (*writer)(void* context, std::uint8_t* bytes, int part), void* context,
            int parts = 1);

  // Ends the mapping; what was written stays in the file.
  void unmap();

  // The system's own number for what made the last map() give no_room (an errno value); 0
  // after any other outcome.
  int system_error() const { return system_error_; }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  // This mapping's own account of its filling, for the bus-error handler (see filling.h):
  // claimed with the mapping, given back with it.
  FillingAccount* account_ = nullptr;
  int system_error_ = 0;
};

}  // namespace zonepix::platform
