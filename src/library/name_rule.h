// The library's choice of what a save takes at the picture's name, as the save states it.
#pragma once

#include <zonepix/zonepix.h>

#include "platform/save/save_plan.h"

namespace zonepix {

inline platform::NameRule name_rule(Links links) {
  return links == Links::refuse ? platform::NameRule::plain_file : platform::NameRule::any;
}

}  // namespace zonepix
