// What a file save's result is as the library's status.
#pragma once

#include <zonepix/zonepix.h>

#include "bmp/save_bmp.h"

namespace zonepix {

// The status of `saved`; its system number in `system_error`.
Status saved_status(const SaveResult& saved, int& system_error);

}  // namespace zonepix
