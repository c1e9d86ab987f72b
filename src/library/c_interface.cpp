// The C interface of zonepix_c.h over the library's C++ functions: integers and pointers in,
// a status out, and nothing thrown across it.
#include <zonepix/zonepix.h>
#include <zonepix/zonepix_c.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "messages/messages.h"

namespace zonepix {
namespace {

int code(Status status) {
  return static_cast<int>(status);
}

void tell(int* system_error, int value) {
  if (system_error != nullptr) {
    *system_error = value;
  }
}

// Hands the writer's pieces to the caller's function.
class CallbackSink final : public ByteSink {
 public:
  CallbackSink(zonepix_sink sink, void* context) : sink_(sink), context_(context) {}
  bool write(std::span<const std::uint8_t> bytes) noexcept override {
    return sink_(context_, bytes.data(), bytes.size()) != 0;
  }

 private:
  zonepix_sink sink_;
  void* context_;
};

// A name as a std::string; false when there is no memory for it.
bool name_of(const char* text, std::string& name) noexcept {
  try {
    name = text;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The C interface tells no steps.
class Untold final : public ConversionSteps {};

}  // namespace
}  // namespace zonepix

using zonepix::code;
using zonepix::Status;

extern "C" {

int zonepix_version(void) {
  return ZONEPIX_VERSION;
}

const char* zonepix_message(int status) {
  // Every status's text is followed by a NUL, and so is the text for a number that is none.
  return zonepix::status_text(static_cast<Status>(status)).data();
}

int zonepix_picture_size(int scale, int32_t* width, int32_t* height) {
  const zonepix::PictureSize size = zonepix::picture_size(scale);
  *width = size.width;
  *height = size.height;
  return code(size.width == 0 ? Status::no_such_scale : Status::ok);
}

int zonepix_render(const uint8_t* map, size_t map_size, int scale, uint16_t* pixels,
                   size_t pixel_count) {
  return code(zonepix::render_into({map, map_size}, scale, {pixels, pixel_count}));
}

int zonepix_read_map(const char* file_name, uint8_t* map, int* system_error) {
  zonepix::tell(system_error, 0);
  std::string name;
  const auto loaded = std::unique_ptr<zonepix::LoadedMap>(new (std::nothrow) zonepix::LoadedMap);
  if (!loaded || !zonepix::name_of(file_name, name)) {
    return code(Status::out_of_memory);
  }
  int error = 0;
  const Status status = zonepix::load_map(name, *loaded, error);
  zonepix::tell(system_error, error);
  if (status == Status::ok) {
    std::copy(loaded->bytes.begin(), loaded->bytes.end(), map);
  }
  return code(status);
}

int zonepix_write_bmp(int32_t width, int32_t height, const uint16_t* pixels, zonepix_sink sink,
                      void* context) {
  zonepix::CallbackSink forwarding(sink, context);
  return code(zonepix::write_bmp({width, height, pixels}, forwarding));
}

int zonepix_save_bmp(const char* file_name, int32_t width, int32_t height, const uint16_t* pixels,
                     int* system_error) {
  zonepix::tell(system_error, 0);
  std::string name;
  if (!zonepix::name_of(file_name, name)) {
    return code(Status::out_of_memory);
  }
  int error = 0;
  const Status status = zonepix::save_bmp(name, {width, height, pixels}, error);
  zonepix::tell(system_error, error);
  return code(status);
}

int zonepix_convert(const char* map_file, const char* picture_file, int scale, int* system_error) {
  return zonepix_convert_flags(map_file, picture_file, scale, 0, system_error);
}

int zonepix_convert_flags(const char* map_file, const char* picture_file, int scale, int flags,
                          int* system_error) {
  zonepix::tell(system_error, 0);
  const zonepix::Links links =
      (flags & ZONEPIX_REFUSE_LINKS) != 0 ? zonepix::Links::refuse : zonepix::Links::follow;
  std::string map_name;
  std::string picture_name;
  if (!zonepix::name_of(map_file, map_name) || !zonepix::name_of(picture_file, picture_name)) {
    return code(Status::out_of_memory);
  }
  int error = 0;
  zonepix::Untold steps;
  const Status status = zonepix::convert(map_name, picture_name, scale, error, steps, links);
  zonepix::tell(system_error, error);
  return code(status);
}

}  // extern "C"
