// Any bytes as the text of a command-line argument: the scale is read as strtoll reads a
// number, clamped to int, and both file names follow their rules, whatever the length.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "messages/file_names.h"
#include "messages/scale_text.h"

namespace {

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// The scale as the C library reads it: strtoll in base 10, saturated to the range of int.
int library_scale(const std::string& text, int fallback) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(start, &end, 10);
  if (end == start) {
    return fallback;
  }
  if (value > INT_MAX) {
    return INT_MAX;
  }
  if (value < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An argument ends at its first zero byte, as it does on a command line.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

  check(zonepix::read_scale(text, 4) == library_scale(text, 4));

  const std::string map_name = zonepix::map_file_name(text);
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) {
    check(map_name == text + ".MAP");
  } else {
    check(map_name == text);
  }

  const std::string bmp_name = zonepix::bmp_file_name(text);
  check(bmp_name.size() == std::min(dot, text.size()) + 4);
  check(std::string_view(bmp_name).substr(0, bmp_name.size() - 4) ==
        std::string_view(text).substr(0, dot));
  check(std::string_view(bmp_name).substr(bmp_name.size() - 4) == ".BMP");
  // Only the extension may hold a '.'.
  check(bmp_name.find('.') == bmp_name.size() - 4);
  return 0;
}
