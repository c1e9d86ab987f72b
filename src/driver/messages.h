// Every line the program writes. Each is written in one piece: usage and progress lines on
// standard output, failure lines on standard error. A failure line never names the file;
// the progress line just before it does.
#pragma once

#include <string_view>

namespace zonepix::messages {

inline constexpr std::string_view usage = "zonepix <FIELD[.MAP]>\n";
inline constexpr std::string_view loading = "Loading ";  // followed by the map file's name
inline constexpr std::string_view saving = "Saving ";    // followed by the BMP file's name

inline constexpr std::string_view cannot_open = "File can't open\n";
inline constexpr std::string_view cannot_read = "File can't read\n";
inline constexpr std::string_view out_of_memory = "Memory Over\n";
inline constexpr std::string_view would_overwrite_map = "Picture would overwrite map\n";
inline constexpr std::string_view cannot_write = "File can't write\n";

}  // namespace zonepix::messages
