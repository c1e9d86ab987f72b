// Whole files read and written in one call; either throws when the file cannot be had.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zonepix::testing {

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace zonepix::testing
