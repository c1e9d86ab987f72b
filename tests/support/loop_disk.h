// A small file system made in an image file and loop-mounted for the length of a test, where
// this process may make one: root on Linux, with mkfs.KIND and mount installed, and not under
// an emulator. Elsewhere it says why not, and the test skips.
//
//   const testing::LoopDisk disk(dir.path("disk"), "ext4", 32);
//   if (!disk.reason().empty()) GTEST_SKIP() << disk.reason();
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zonepix::testing {

class LoopDisk {
 public:
  // A `kind` file system ("ext4", "btrfs", "xfs") of `mebibytes`, made with the further mkfs
  // options `format` and mounted at `where` (made if missing) with the mount options `options`.
  LoopDisk(const std::filesystem::path& where, const std::string& kind, std::uintmax_t mebibytes,
           const std::vector<std::string>& format = {}, const std::string& options = "loop");
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;
  ~LoopDisk();

  // Why no disk is mounted, or empty.
  const std::string& reason() const { return reason_; }
  // Fills the file system to its last block and its last inode.
  void fill() const;

 private:
  TempDir image_dir_;
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace zonepix::testing
