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
//   zonepix_baseline --on-threads WIDTH HEIGHT OUTPUT
//     The same, with the picture's bytes written by memset in as many parts as the tool draws
//     full detail in, on as many threads as the tool's drawing into a mapped file takes: what
//     the threads alone are worth to a picture that is then written.
//
//   zonepix_baseline --mapped WIDTH HEIGHT OUTPUT
//   zonepix_baseline --mapped-small-pages WIDTH HEIGHT OUTPUT
//     The picture reference of a picture drawn straight into its file: creates the new file
//     beside the output as the tool does, reserves its size, maps it (asking for large pages,
//     or not with --mapped-small-pages), writes the header and then every byte of the rows once
//     with memset through the mapping, in as many parts and on as many threads as the tool
//     draws full detail there, unmaps it and puts the file in place through the tool's own
//     output file. It maps on every file system, whether the tool would there or not.
//
//   zonepix_baseline --no-picture WIDTH HEIGHT OUTPUT
//     The output reference. Writes a file of the same size through the tool's own output file,
//     from one 1 MiB buffer and with no picture at all: what the file alone costs.
//
// Both are built with the tool's compiler, flags and linking (bench/CMakeLists.txt), and link
// the tool's libraries, so that they share its writing and replacing code rather than a copy.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bmp/bmp_header.h"
#include "bmp/save_bmp.h"
#include "common/image.h"
#include "platform/file_identity.h"
#include "platform/mapping/mapped_file.h"
#include "platform/mapping/threads.h"
#include "platform/save/output_file.h"
#include "render/file_order_drawing.h"

namespace zonepix {
namespace {

constexpr std::size_t output_buffer_bytes = std::size_t{1} << 20;

// No map is read, so no file is the map: an identity that no file on a disk has.
constexpr FileIdentity no_map{};

// The parts the tool draws full detail in, each a band of whole rows.
constexpr int parts = FileOrderDrawing::parts;

// Part `part` of `bytes` bytes of rows split into `parts` bands of whole rows of `row` bytes.
struct Band {
  std::size_t from;
  std::size_t size;
};
Band band(std::size_t bytes, std::size_t row, int part) {
  const std::size_t rows = bytes / row;
  const std::size_t from = rows * static_cast<std::size_t>(part) / parts * row;
  const std::size_t to = rows * static_cast<std::size_t>(part + 1) / parts * row;
  return {from, to - from};
}

// The rows written with memset, a band at a time, on the threads the tool draws on.
struct Rows {
  std::uint8_t* bytes;
  std::size_t size;
  std::size_t row;
  std::atomic<int> next{0};
};
void write_bands(void* rows) {
  auto& [bytes, size, row, next] = *static_cast<Rows*>(rows);
  for (int part = 0; (part = next.fetch_add(1)) < parts;) {
    const auto [from, count] = band(size, row, part);
    std::memset(bytes + from, 0x42, count);
  }
}

// The picture: width x height words, each byte written once, saved as the tool saves it.
bool save_picture(std::int32_t width, std::int32_t height, const std::string& name,
                  bool on_threads) {
  Image image;
  image.width = width;
  image.height = height;
  image.pixels = make_image_buffer(image.pixel_count());
  if (!image.pixels) {
    return false;
  }
  const std::size_t size = image.pixel_count() * sizeof(Rgb555);
  if (on_threads) {
    Rows rows{reinterpret_cast<std::uint8_t*>(image.pixels.get()), size,
              2 * static_cast<std::size_t>(width)};
    platform::run_on_threads(write_bands, &rows, platform::filling_threads(parts));
  } else {
    std::memset(image.pixels.get(), 0x42, size);
  }
  return save_bmp(name, image, no_map).status == SaveStatus::saved;
}

// The picture drawn straight into its mapped file: the header, then every byte once.
bool save_mapped(std::int32_t width, std::int32_t height, const std::string& name,
                 bool large_pages) {
  const std::unique_ptr<platform::FileSystem> files = platform::system_file_system();
  platform::OutputFile file(*files);
  // Every directory is taken: the reference maps on every file system.
  if (file.create(name, no_map, [](std::uint64_t) { return true; }) !=
      platform::CreateStatus::created) {
    return false;
  }
  const std::size_t pixel_bytes =
      2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  platform::FileMapping mapping;
  if (mapping.map(file.file_beside(), bmp_header_size + pixel_bytes, large_pages) !=
      platform::MapStatus::mapped) {
    return false;
  }
  struct Picture {
    BmpHeader header;
    std::size_t pixel_bytes;
    std::size_t row;
  } picture{bmp_header(width, height), pixel_bytes, 2 * static_cast<std::size_t>(width)};
  const bool filled = mapping.fill(
      [](void* context, std::uint8_t* bytes, int part) {
        const auto& [header, size, row] = *static_cast<const Picture*>(context);
        if (part == 0) {
          std::memcpy(bytes, header.data(), header.size());
        }
        const auto [from, count] = band(size, row, part);
        std::memset(bytes + header.size() + from, 0x42, count);
      },
      &picture, parts);
  mapping.unmap();
  return filled && file.finish();
}

// Writes `bytes` bytes, all copies of `buffer`, one buffer per call, through the tool's output
// file: created, written and put in place as a picture is.
bool write_copies(const std::string& name, std::span<const std::uint8_t> buffer,
                  std::size_t bytes) {
  const std::unique_ptr<platform::FileSystem> files = platform::system_file_system();
  platform::OutputFile file(*files);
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
      bmp_header_size + 2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::vector<std::uint8_t> buffer(std::min(bytes, output_buffer_bytes), 0x42);
  return write_copies(name, buffer, bytes);
}

}  // namespace
}  // namespace zonepix

int main(int argc, char** argv) {
  const std::string kind = argc == 5 ? argv[1] : "";
  if (argc != 4 && !(argc == 5 && (kind == "--no-picture" || kind == "--on-threads" ||
                                   kind == "--mapped" || kind == "--mapped-small-pages"))) {
    std::fputs(
        "usage: zonepix_baseline [--no-picture | --on-threads | --mapped | --mapped-small-pages] "
        "WIDTH HEIGHT OUTPUT\n",
        stderr);
    return 2;
  }
  char** arguments = argv + (argc - 3);
  const auto width = static_cast<std::int32_t>(std::strtol(arguments[0], nullptr, 10));
  const auto height = static_cast<std::int32_t>(std::strtol(arguments[1], nullptr, 10));
  const std::string name = arguments[2];
  bool saved = false;
  if (kind.empty() || kind == "--on-threads") {
    saved = zonepix::save_picture(width, height, name, kind == "--on-threads");
  } else if (kind == "--no-picture") {
    saved = zonepix::save_without_picture(width, height, name);
  } else {
    saved = zonepix::save_mapped(width, height, name, kind == "--mapped");
  }
  return saved ? 0 : 1;
}
