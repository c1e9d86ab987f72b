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
#include <utility>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace zonepix::testing {

class ToolDirectory {
 public:
  explicit ToolDirectory(std::filesystem::path program);

  // Runs the tool with `arguments` (after its name) and `options`, in this directory.
  ProcessResult run(const std::vector<std::string>& arguments, ProcessOptions options = {}) const;
  // The program that run() starts, and another in its place from now on (a copy of the tool
  // where another user may run it, say).
  const std::filesystem::path& program() const { return program_; }
  void use_program(std::filesystem::path program) { program_ = std::move(program); }

  const std::filesystem::path& directory() const { return dir_.path(); }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  // Whether anything is there under `name`, a link that leads nowhere too.
  bool exists(const std::string& name) const;
  std::uintmax_t size_of(const std::string& name) const;
  // The names in the directory, or in its folder `folder`, sorted, so that a test can see that
  // nothing else appeared.
  std::vector<std::string> listing(const std::string& folder = "") const;
  // Removes everything in the directory but the names in `kept`, for the next case of a table.
  // A folder that a case made read-only is made writable first; a link is removed, never
  // followed.
  void clear_all_but(const std::vector<std::string>& kept) const;

 private:
  std::filesystem::path program_;
  TempDir dir_;
};

}  // namespace zonepix::testing
