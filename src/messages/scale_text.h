// Reading the scale from its command-line text (the scale drawn without one is default_scale,
// in render/scale_table.h).
#pragma once

#include <string_view>

namespace zonepix {

// Reads a decimal integer the way a "%d" conversion does: leading white space, one optional
// sign, then digits up to the first other character, which ends the number. A text with no
// digit where the number should begin yields `fallback`. Digits beyond the range of int
// saturate at the limit of their sign, so an overlong text never wraps round to a scale.
int read_scale(std::string_view text, int fallback);

}  // namespace zonepix
