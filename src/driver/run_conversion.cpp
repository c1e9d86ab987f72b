#include "driver/run_conversion.h"

#include <zonepix/zonepix.h>

#include <string>
#include <string_view>

#include "driver/console.h"
#include "messages/messages.h"
#include "messages/scale_text.h"
#include "render/scale_table.h"

namespace zonepix {
namespace {

// The conversion's two progress lines, on standard output as it reaches them.
class ConsoleSteps final : public ConversionSteps {
 public:
  void loading(const std::string& map_file) noexcept override { write_out(loading_line(map_file)); }
  void saving(const std::string& picture_file) noexcept override {
    write_out(saving_line(picture_file));
  }
};

}  // namespace

int run_conversion(std::span<const char* const> arguments) {
  if (arguments.size() < 2) {
    write_out(usage_line);
    return exit_success;
  }
  const std::string_view map_argument = arguments[1];
  const int scale = arguments.size() > 2 ? read_scale(arguments[2], default_scale) : default_scale;

  ConsoleSteps steps;
  int system_error = 0;
  const Status converted = convert(map_name_for(map_argument), picture_name_for(map_argument),
                                   scale, system_error, steps);
  if (converted != Status::ok) {
    write_error(failure_line(converted));
    return exit_failure;
  }
  return exit_success;
}

}  // namespace zonepix
