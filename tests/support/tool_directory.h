// The built tool run in a fresh directory of its own, and what that directory holds
// afterwards. A test fixture holds one:
//
//   testing::ToolDirectory dir_{ZONEPIX_BINARY};
//   write_file(dir_.path("town.MAP"), bytes);
//   EXPECT_EQ(dir_.run({"town", "1"}).status, 0);
//   EXPECT_EQ(dir_.listing(), (std::vector<std::string>{"town.BMP", "town.MAP"}));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace zonepix::testing {

class ToolDirectory {
 public:
  explicit ToolDirectory(std::filesystem::path program);

  // Runs the tool with `arguments` (after its name) and `options`, in this directory.
  ProcessResult run(const std::vector<std::string>& arguments, ProcessOptions options = {}) const;

  const std::filesystem::path& directory() const { return dir_.path(); }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  // Whether anything is there under `name`, a link that leads nowhere too.
  bool exists(const std::string& name) const;
  std::uintmax_t size_of(const std::string& name) const;
  // The names in the directory, sorted, so that a test can see that nothing else appeared.
  std::vector<std::string> listing() const;
  // Removes everything in the directory but `kept`, for the next case of a table.
  void clear_all_but(const std::string& kept) const;

 private:
  std::filesystem::path program_;
  TempDir dir_;
};

}  // namespace zonepix::testing
