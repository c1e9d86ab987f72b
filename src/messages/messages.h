// What the program says, in one place for the tool, the library and its bindings: the console
// lines of a run and, for every status, its name and its one line of text. The texts that
// state a fact of the format (the scales there are, the size of a map) are put together from
// the scale table and the map's layout when the program is built, so they cannot drift from
// them.
#pragma once

#include <string>
#include <string_view>

#include <zonepix/zonepix.h>

namespace zonepix {

// Shown on standard output when there is no map argument.
inline constexpr std::string_view usage_line = "zonepix <FIELD[.MAP]>\n";

// "Loading NAME\n", on standard output before the map file is opened.
std::string loading_line(std::string_view map_file);

// "Saving NAME\n", on standard output before the picture's file is made.
std::string saving_line(std::string_view picture_file);

// The status's text with a line end: the tool's line on standard error for a failure.
std::string failure_line(Status status);

// The one line that says what `status` means, without a line end; "" for Status::ok and
// "Unknown status" for a number that is none. A NUL follows the text's last character, so
// data() serves as a C string.
std::string_view status_text(Status status) noexcept;

// The status's name as zonepix.h spells it ("cannot_open"), or "unknown" for a number that
// is no status. NUL-terminated as status_text is.
std::string_view status_name(Status status) noexcept;

}  // namespace zonepix
