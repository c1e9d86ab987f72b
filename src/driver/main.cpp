#include <span>

#include "driver/run_conversion.h"

int main(int argc, char** argv) {
  return zonepix::run_conversion(
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
