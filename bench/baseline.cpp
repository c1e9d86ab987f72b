// The references that every conversion is measured against: programs of zonepix's own design
// that do only what does not depend on the map, through the tool's own code for it.
//
//   zonepix_baseline WIDTH HEIGHT OUTPUT
//     The picture reference. Allocates the width x height picture as the tool does (aligned to
//     2 MiB and advised as transparent huge pages when it takes 2 MiB or more, plainly below
//     that), writes every byte of it once with memset, then saves it with the tool's own
//     save_bmp: the 54-byte header and the rows bottom row first, handed to the kernel in
//     place, 512 rows per writev, into a new file beside the output that then takes the
//     output's place (exchanged with an older picture, which is then removed). Then it frees
//     the picture.
//
//   zonepix_baseline --no-picture WIDTH HEIGHT OUTPUT
//     The output reference. Writes a file of the same size through the tool's own output file,
//     from one 1 MiB buffer and with no picture at all: what the file alone costs.
//
// Both are built with the tool's compiler, flags and linking (bench/CMakeLists.txt), and link
// the tool's libraries, so that they share its writing and replacing code rather than a copy.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bmp/save_bmp.h"
#include "common/image.h"
#include "platform/file_identity.h"
#include "platform/output_file.h"

namespace zonepix {
namespace {

constexpr std::size_t header_bytes = 54;
constexpr std::size_t output_buffer_bytes = std::size_t{1} << 20;

// No map is read, so no file is the map: an identity that no file on a disk has.
constexpr FileIdentity no_map{};

// The picture: width x height words, each byte written once, saved as the tool saves it.
bool save_picture(std::int32_t width, std::int32_t height, const std::string& name) {
  Image image;
  image.width = width;
  image.height = height;
  image.pixels = make_image_buffer(image.pixel_count());
  if (!image.pixels) {
    return false;
  }
  std::memset(image.pixels.get(), 0x42, image.pixel_count() * sizeof(Rgb555));
  return save_bmp(name, image, no_map) == SaveStatus::saved;
}

// Writes `bytes` bytes, all copies of `buffer`, one buffer per call, through the tool's output
// file: created, written and put in place as a picture is.
bool write_copies(const std::string& name, std::span<const std::uint8_t> buffer,
                  std::size_t bytes) {
  platform::OutputFile file;
  if (file.create(name, no_map) != platform::CreateStatus::created) {
    return false;
  }
  for (std::size_t left = bytes; left > 0;) {
    // The write uses the range as working space, so its size is taken before.
    const std::size_t size = std::min(left, buffer.size());
    ByteRange range{buffer.data(), size};
    if (!file.write(std::span(&range, 1))) {
      return false;
    }
    left -= size;
  }
  return file.finish();
}

// The same number of bytes as the picture's file, from one 1 MiB buffer.
bool save_without_picture(std::int32_t width, std::int32_t height, const std::string& name) {
  const std::size_t bytes =
      header_bytes + 2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::vector<std::uint8_t> buffer(std::min(bytes, output_buffer_bytes), 0x42);
  return write_copies(name, buffer, bytes);
}

}  // namespace
}  // namespace zonepix

int main(int argc, char** argv) {
  const bool picture = !(argc == 5 && std::strcmp(argv[1], "--no-picture") == 0);
  if (argc != (picture ? 4 : 5)) {
    std::fputs("usage: zonepix_baseline [--no-picture] WIDTH HEIGHT OUTPUT\n", stderr);
    return 2;
  }
  char** arguments = argv + (picture ? 1 : 2);
  const auto width = static_cast<std::int32_t>(std::strtol(arguments[0], nullptr, 10));
  const auto height = static_cast<std::int32_t>(std::strtol(arguments[1], nullptr, 10));
  const bool saved = picture ? zonepix::save_picture(width, height, arguments[2])
                             : zonepix::save_without_picture(width, height, arguments[2]);
  return saved ? 0 : 1;
}
