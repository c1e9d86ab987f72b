#include "messages/messages.h"

#include <array>
#include <cstddef>

#include "mapfile/map_file.h"
#include "render/scale_table.h"

namespace zonepix {
namespace {

// A line put together when the program is built, with zero bytes after it: a NUL-terminated
// string as a literal is.
struct BuiltText {
  std::array<char, 64> chars{};
  std::size_t size = 0;

  constexpr void add(std::string_view text) {
    for (const char c : text) {
      chars[size++] = c;
    }
  }
  // `value` in decimal, its thousands set apart by commas: 22,784.
  constexpr void add_number(std::size_t value) {
    if (value >= 1000) {
      add_number(value / 1000);
      add(",");
      add_digits(value % 1000, 3);
    } else {
      add_digits(value, 1);
    }
  }
  // `value` in at least `width` digits, led by zeros.
  constexpr void add_digits(std::size_t value, int width) {
    if (width > 1 || value >= 10) {
      add_digits(value / 10, width - 1);
    }
    chars[size++] = static_cast<char>('0' + value % 10);
  }
  constexpr std::string_view view() const { return {chars.data(), size}; }
};

constexpr BuiltText no_such_scale_text = [] {
  BuiltText text;
  text.add("No such scale: a scale is ");
  text.add_number(static_cast<std::size_t>(scale_table.front().scale));
  text.add(" to ");
  text.add_number(static_cast<std::size_t>(scale_table.back().scale));
  return text;
}();

constexpr BuiltText short_map_text = [] {
  BuiltText text;
  text.add("Map too short: a map is ");
  text.add_number(map_file_size);
  text.add(" bytes");
  return text;
}();

// The map in memory is the map file's layout, byte for byte.
static_assert(map_size == map_file_size);

// A status's name and text. The switch names every status, so that the compiler's warnings
// point out a status left without words.
struct StatusWords {
  std::string_view name;
  std::string_view text;
};

constexpr StatusWords words_of(Status status) {
  switch (status) {
    case Status::ok:
      return {"ok", ""};
    case Status::no_such_scale:
      return {"no_such_scale", no_such_scale_text.view()};
    case Status::short_map:
      return {"short_map", short_map_text.view()};
    case Status::unsupported_picture:
      return {"unsupported_picture", "Picture unsupported: its size cannot be written as a BMP"};
    case Status::out_of_memory:
      return {"out_of_memory", "Memory Over"};
    case Status::cannot_open:
      return {"cannot_open", "File can't open"};
    case Status::cannot_read:
      return {"cannot_read", "File can't read"};
    case Status::would_overwrite_map:
      return {"would_overwrite_map", "Picture would overwrite map"};
    case Status::cannot_write:
      return {"cannot_write", "File can't write"};
    case Status::sink_failed:
      return {"sink_failed", "Sink refused the bytes"};
  }
  return {"unknown", "Unknown status"};
}

std::string line_of(std::string_view prefix, std::string_view name) {
  std::string line;
  line.reserve(prefix.size() + name.size() + 1);
  line.append(prefix).append(name).append(1, '\n');
  return line;
}

}  // namespace

std::string loading_line(std::string_view map_file) {
  return line_of("Loading ", map_file);
}

std::string saving_line(std::string_view picture_file) {
  return line_of("Saving ", picture_file);
}

std::string failure_line(Status status) {
  return line_of("", status_text(status));
}

std::string_view status_text(Status status) noexcept {
  return words_of(status).text;
}

std::string_view status_name(Status status) noexcept {
  return words_of(status).name;
}

}  // namespace zonepix
