/*
 * Runs a program with a private temporary directory set in its process options, then lists,
 * measures or empties that directory. The filesystem calls here take no error code, so a failure
 * throws instead of passing as an empty result.
 */
#include "support/tool_directory.h"

#include <algorithm>
#include <utility>

namespace zonepix::testing {

ToolDirectory::ToolDirectory(std::filesystem::path program) : program_(std::move(program)) {}

ProcessResult ToolDirectory::run(const std::vector<std::string>& arguments,
                                 ProcessOptions options) const {
  // Replaces any directory the caller set; `options` is a by-value copy, so the caller's own stays
  // unchanged.
  options.directory = dir_.path();
  return run_process(program_, arguments, options);
}

bool ToolDirectory::exists(const std::string& name) const {
  return std::filesystem::exists(std::filesystem::symlink_status(path(name)));
}

std::uintmax_t ToolDirectory::size_of(const std::string& name) const {
  return std::filesystem::file_size(path(name));
}

std::vector<std::string> ToolDirectory::listing(const std::string& folder) const {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder.empty() ? dir_.path() : path(folder))) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order; sorting by bytes puts "B.txt" before "a.txt".
  std::sort(names.begin(), names.end());
  return names;
}

void ToolDirectory::clear_all_but(const std::vector<std::string>& kept) const {
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    // Only whole top-level names match, so a kept folder keeps all its contents.
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) {
      continue;
    }
    // permissions() follows links, so on a link it would change the target's mode, or throw if the
    // target is gone.
    if (!entry.is_symlink()) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add);
    }
    std::filesystem::remove_all(entry.path());
  }
}

}  // namespace zonepix::testing
