#include "platform/save/picture_path.h"

#include <algorithm>
#include <array>

namespace zonepix::platform {
namespace {

bool is_separator(wchar_t character) {
  return character == L'/' || character == L'\\';
}

// Whether `text` is `name` (in capitals) but for the case of its ASCII letters.
bool same_letters(std::wstring_view text, std::wstring_view name) {
  return std::equal(text.begin(), text.end(), name.begin(), name.end(), [](wchar_t a, wchar_t b) {
    return (a >= L'a' && a <= L'z' ? static_cast<wchar_t>(a - L'a' + L'A') : a) == b;
  });
}

// The number of a serial or parallel port: a digit, or the superscripts that Latin-1 has.
bool is_port_number(wchar_t character) {
  return (character >= L'0' && character <= L'9') || character == L'\u00b9' ||
         character == L'\u00b2' || character == L'\u00b3';
}

// Whether one piece of a name between colons names a device: what comes before its first dot,
// without the spaces that end it.
bool piece_names_device(std::wstring_view piece) {
  piece = piece.substr(0, piece.find(L'.'));
  while (!piece.empty() && piece.back() == L' ') {
    piece.remove_suffix(1);
  }
  constexpr std::array<std::wstring_view, 6> devices = {L"CON", L"PRN",    L"AUX",
                                                        L"NUL", L"CONIN$", L"CONOUT$"};
  if (std::any_of(devices.begin(), devices.end(),
                  [piece](std::wstring_view device) { return same_letters(piece, device); })) {
    return true;
  }
  return piece.size() == 4 &&
         (same_letters(piece.substr(0, 3), L"COM") || same_letters(piece.substr(0, 3), L"LPT")) &&
         is_port_number(piece[3]);
}

}  // namespace

PicturePath split_picture_path(const std::string& name, PathStyle style) {
  if (style == PathStyle::posix) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
      return {".", name};
    }
    return {slash == 0 ? std::string("/") : name.substr(0, slash), name.substr(slash + 1)};
  }
  // On Windows the directory keeps its trailing separator, so that "C:\town" opens the root
  // of C and "C:town" drive C's current directory.
  const std::size_t separator = name.find_last_of("/\\");
  const std::size_t length = separator != std::string::npos       ? separator + 1
                             : name.size() >= 2 && name[1] == ':' ? 2
                                                                  : 0;
  return {length == 0 ? std::string(".") : name.substr(0, length), name.substr(length)};
}

bool is_windows_device_name(std::wstring_view name) {
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    // A share's path, or one in the system's own namespace: only \\.\CON is the console.
    return name.size() == 7 && name[2] == L'.' && is_separator(name[3]) &&
           same_letters(name.substr(4), L"CON");
  }
  const std::size_t separator = name.find_last_of(L"/\\");
  const std::wstring_view last =
      separator == std::wstring_view::npos ? name : name.substr(separator + 1);
  // A colon ends a name: a drive comes before it ("C:nul"), a stream after it ("nul:x"), and
  // colons may end it ("nul:"). Every piece counts.
  for (std::size_t from = 0;;) {
    const std::size_t colon = last.find(L':', from);
    if (piece_names_device(
            last.substr(from, colon == std::wstring_view::npos ? colon : colon - from))) {
      return true;
    }
    if (colon == std::wstring_view::npos) {
      return false;
    }
    from = colon + 1;
  }
}

}  // namespace zonepix::platform
