// Which file an open descriptor refers to, so that two names can be recognised as one file.
#pragma once

#include <sys/types.h>

namespace zonepix {

// The device and inode of a file. Two names, hard links or symbolic links that lead to the
// same file have the same identity.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace zonepix
