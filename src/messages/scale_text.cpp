#include "messages/scale_text.h"

#include <limits>

namespace zonepix {
namespace {

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

int read_scale(std::string_view text, int fallback) {
  std::size_t at = 0;
  while (at < text.size() && is_space(text[at])) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at == text.size() || !is_digit(text[at])) {
    return fallback;
  }
  // The magnitude is held as a negative number, whose range reaches the most negative int.
  constexpr int lowest = std::numeric_limits<int>::min();
  int value = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) {
    const int digit = text[at] - '0';
    if (value < (lowest + digit) / 10) {
      value = lowest;  // saturated; the remaining digits cannot bring it back
    } else {
      value = value * 10 - digit;
    }
  }
  if (negative) {
    return value;
  }
  return value == lowest ? std::numeric_limits<int>::max() : -value;
}

}  // namespace zonepix
