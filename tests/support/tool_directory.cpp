#include "support/tool_directory.h"

#include <algorithm>
#include <utility>

namespace zonepix::testing {

ToolDirectory::ToolDirectory(std::filesystem::path program) : program_(std::move(program)) {}

ProcessResult ToolDirectory::run(const std::vector<std::string>& arguments,
                                 ProcessOptions options) const {
  options.directory = dir_.path();
  return run_process(program_, arguments, options);
}

bool ToolDirectory::exists(const std::string& name) const {
  return std::filesystem::exists(std::filesystem::symlink_status(path(name)));
}

std::uintmax_t ToolDirectory::size_of(const std::string& name) const {
  return std::filesystem::file_size(path(name));
}

std::vector<std::string> ToolDirectory::listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ToolDirectory::clear_all_but(const std::string& kept) const {
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    if (entry.path().filename() != kept) {
      std::filesystem::remove_all(entry.path());
    }
  }
}

}  // namespace zonepix::testing
