// Which file a name or an open file refers to, so that two names can be recognised as one file.
#pragma once

#include <cstdint>

namespace zonepix {

// The volume and the file's number on it: the device and inode on Linux and macOS, the
// volume serial number and file index on Windows. Two names, hard links or symbolic links
// that lead to the same file have the same identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace zonepix
