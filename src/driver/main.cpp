#include <span>

#include "driver/run_conversion.h"
#include "platform/process/system.h"

int main(int argc, char** argv) {
  zonepix::platform::prepare_process();
  return zonepix::run_conversion(
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
