// The drawing code's side of the browser viewer: the functions that the page calls in the
// WebAssembly module. The page writes a map's bytes into map_bytes(), has it drawn with
// render(), shows it through view_pixels() and saves it with save_bmp() and png_rows(). The
// page learns the scales from scale_list(), which reads the tool's own scale table.
// One picture is shown at a time; beside it the module keeps the pictures of the coarser
// scales (the averages of the same map), from which a view that shrinks the picture is drawn,
// so that each screen pixel shows a mean of the pixels it covers rather than one of them.
// Drawing another scale releases the last ones first.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "bmp/bmp_writer.h"
#include "common/image.h"
#include "mapfile/map_file.h"
#include "messages/file_names.h"
#include "render/colour_tables.h"
#include "render/render_image.h"
#include "render/scale_table.h"

#define ZONEPIX_EXPORT(name) extern "C" __attribute__((export_name(#name)))

// The page's function that takes the next byte ranges of a BMP file (a list of `count`
// {address, size} pairs in the module's memory) and returns 0 when it could not.
extern "C" __attribute__((import_module("zonepix"), import_name("take_bmp_bytes"))) int
take_bmp_bytes(const zonepix::ByteRange* ranges, std::size_t count);

namespace zonepix {
namespace {

MapFile map;
ColourTables tables;
Image picture;  // the scale shown, the one that is saved
// The pictures of the scales coarser than the one shown, by scale number (index 0 unused);
// those that are not drawn are 0 x 0.
std::array<Image, scale_table.size() + 1> coarser;
const ScaleEntry* shown = nullptr;

// The full-detail pixels that one pixel of `entry` stands for, across and down.
constexpr std::int32_t cell_width(const ScaleEntry& entry) {
  return (tile_width << block_levels) / entry.block_width();
}
constexpr std::int32_t cell_height(const ScaleEntry& entry) {
  return (tile_height << block_levels) / entry.block_height();
}
// Every scale's pixel covers a whole number of full-detail pixels, so the coarser scales nest.
static_assert([] {
  for (const ScaleEntry& entry : scale_table) {
    if (cell_width(entry) * entry.block_width() != (tile_width << block_levels) ||
        cell_height(entry) * entry.block_height() != (tile_height << block_levels)) {
      return false;
    }
  }
  return true;
}());

// One 8-bit RGBA pixel (as the canvas stores it, little-endian) for every Rgb555 word: each
// 5-bit field is widened by repeating its top bits, so 0 stays 0 and 31 becomes 255.
constexpr std::uint8_t widen(int field) {
  return static_cast<std::uint8_t>(field << 3 | field >> 2);
}
std::array<std::uint32_t, 1 << 15> rgba_of;

void build_rgba_table() {
  for (std::uint32_t word = 0; word < rgba_of.size(); ++word) {
    const auto rgb = static_cast<Rgb555>(word);
    rgba_of[word] = widen(rgb555_red(rgb)) | std::uint32_t{widen(rgb555_green(rgb))} << 8 |
                    std::uint32_t{widen(rgb555_blue(rgb))} << 16 | 0xFF00'0000u;
  }
}

// A block of the module's memory that the page reuses from call to call, grown when asked
// for more.
struct Scratch {
  void* data = nullptr;
  std::size_t size = 0;

  void* at_least(std::size_t bytes) {
    if (bytes > size) {
      std::free(data);
      data = std::malloc(bytes);
      size = data != nullptr ? bytes : 0;
    }
    return data;
  }
};
Scratch view_scratch;
Scratch column_scratch;
Scratch png_scratch;
Scratch reserve_scratch;
std::string name_text;  // a file name on its way between the page and the module

// The page's sink: every list of ranges goes to the page in one call, which copies it into
// the download before it returns.
class PageSink final : public BmpSink {
 public:
  bool write(std::span<ByteRange> ranges) override {
    return take_bmp_bytes(ranges.data(), ranges.size()) != 0;
  }
};

}  // namespace
}  // namespace zonepix

using zonepix::picture;

ZONEPIX_EXPORT(map_file_size) std::int32_t map_file_size() {
  return static_cast<std::int32_t>(zonepix::map_file_size);
}

// The map_file_size bytes of the map, which the page fills (a short file padded with zeros).
ZONEPIX_EXPORT(map_bytes) std::uint8_t* map_bytes() {
  return zonepix::map.bytes.data();
}

// Draws the map at `scale`: 0 when drawn, 1 for no such scale (a 0 x 0 picture), 2 when the
// memory for the picture cannot be had. The coarser scales are drawn too, for the views that
// shrink the picture; without memory for one of them, those views fall back on the picture.
ZONEPIX_EXPORT(render) int render(int scale) {
  using zonepix::coarser;
  if (zonepix::rgba_of[0] == 0) {
    zonepix::build_rgba_table();
  }
  picture = zonepix::Image{};
  for (zonepix::Image& image : coarser) {
    image = zonepix::Image{};
  }
  zonepix::shown = nullptr;
  zonepix::build_colour_tables(zonepix::map, zonepix::tables);
  switch (zonepix::render_image(scale, zonepix::map, zonepix::tables, picture)) {
    case zonepix::RenderStatus::rendered:
      break;
    case zonepix::RenderStatus::no_such_scale:
      return 1;
    case zonepix::RenderStatus::out_of_memory:
      picture = zonepix::Image{};
      return 2;
  }
  zonepix::shown = zonepix::find_scale(scale);
  for (const zonepix::ScaleEntry& entry : zonepix::scale_table) {
    if (zonepix::cell_width(entry) > zonepix::cell_width(*zonepix::shown)) {
      if (zonepix::render_image(entry.scale, zonepix::map, zonepix::tables,
                                coarser[static_cast<std::size_t>(entry.scale)]) !=
          zonepix::RenderStatus::rendered) {
        coarser[static_cast<std::size_t>(entry.scale)] = zonepix::Image{};
      }
    }
  }
  return 0;
}

// Memory that the page has the module take from the system before a picture larger than any
// before: `bytes` are allocated, then written a slice at a time by touch_memory() (the first
// writes to new memory are what costs time), then released for the picture to take. Without
// this, the first full-detail drawing would hold the page for the whole of that cost at once.
// Returns the number of bytes to touch, or 0 when they cannot be had.
ZONEPIX_EXPORT(reserve_memory) std::size_t reserve_memory(std::size_t bytes) {
  return zonepix::reserve_scratch.at_least(bytes) != nullptr ? bytes : 0;
}
ZONEPIX_EXPORT(touch_memory) void touch_memory(std::size_t offset, std::size_t bytes) {
  std::memset(static_cast<char*>(zonepix::reserve_scratch.data) + offset, 0, bytes);
}
ZONEPIX_EXPORT(release_memory) void release_memory() {
  std::free(zonepix::reserve_scratch.data);
  zonepix::reserve_scratch = {};
}

// The scales, from the tool's own table, for the page's list and its readout: the number of
// scales, the default, then for each scale its number, width, height, the full-detail pixels
// that one of its pixels covers (across, down), the map level of the node one pixel stands for
// (0 a tile, 1 to 3 a block; -1 a quarter of a tile) and 1 for full detail (0 otherwise).
ZONEPIX_EXPORT(scale_list) const std::int32_t* scale_list() {
  constexpr std::size_t fields = 7;
  static std::array<std::int32_t, 2 + fields * zonepix::scale_table.size()> out;
  out[0] = static_cast<std::int32_t>(zonepix::scale_table.size());
  out[1] = zonepix::default_scale;
  std::size_t at = 2;
  for (const zonepix::ScaleEntry& entry : zonepix::scale_table) {
    const bool quarters = entry.writer == zonepix::UnitWriterKind::quadrants;
    const bool full = entry.writer == zonepix::UnitWriterKind::full_detail;
    for (const std::int32_t value :
         {entry.scale, entry.width, entry.height, zonepix::cell_width(entry),
          zonepix::cell_height(entry), quarters ? -1 : entry.leaf_level(), full ? 1 : 0}) {
      out[at++] = value;
    }
  }
  return out.data();
}

// Where the picture's pixels lie in the module's memory (width x height words, row 0 first),
// for the page to copy the rows that save_bmp() hands over after the call.
ZONEPIX_EXPORT(picture_address) const zonepix::Rgb555* picture_address() {
  return picture.pixels.get();
}

ZONEPIX_EXPORT(picture_width) std::int32_t picture_width() {
  return picture.width;
}
ZONEPIX_EXPORT(picture_height) std::int32_t picture_height() {
  return picture.height;
}

namespace zonepix {
namespace {

// The pixels of one axis of a source picture under one view pixel, and how much of the view
// pixel each covers: the view pixel spans [start, end) in source pixels, clipped to the picture.
struct Footprint {
  std::int32_t first = 0;
  std::int32_t count = 0;  // 0 when the view pixel lies off the picture
  std::array<double, 72> cover{};
};

Footprint footprint(double start, double end, std::int32_t size) {
  Footprint f;
  start = std::max(start, 0.0);
  end = std::min(end, static_cast<double>(size));
  if (end <= start) {
    return f;
  }
  f.first = static_cast<std::int32_t>(std::floor(start));
  const auto last = std::min(static_cast<std::int32_t>(std::ceil(end)) - 1, size - 1);
  f.count = std::min(last - f.first + 1, static_cast<std::int32_t>(f.cover.size()));
  for (std::int32_t k = 0; k < f.count; ++k) {
    const double from = std::max(start, static_cast<double>(f.first + k));
    const double to = std::min(end, static_cast<double>(f.first + k + 1));
    f.cover[static_cast<std::size_t>(k)] = to - from;
  }
  return f;
}

// The picture from which a view of `step` shown-picture pixels a view pixel is drawn: the
// coarsest scale drawn whose pixel fits in a view pixel (the shown picture itself at the
// least), and how many shown-picture pixels one of its pixels covers, across and down.
struct ViewSource {
  const Image* image;
  double across;
  double down;
};

ViewSource view_source(double step) {
  ViewSource source{&picture, 1, 1};
  if (shown == nullptr) {
    return source;
  }
  const std::int32_t shown_width = cell_width(*shown);
  const std::int32_t shown_height = cell_height(*shown);
  for (const ScaleEntry& entry : scale_table) {
    const Image& image = coarser[static_cast<std::size_t>(entry.scale)];
    const double cell_across = static_cast<double>(cell_width(entry)) / shown_width;
    const double cell_down = static_cast<double>(cell_height(entry)) / shown_height;
    if (image.width != 0 && cell_across <= step && cell_down <= step &&
        cell_across > source.across) {
      source = {&image, cell_across, cell_down};
    }
  }
  return source;
}

}  // namespace
}  // namespace zonepix

// The RGBA pixels of a `width` x `height` view of the picture, in which view pixel (i, j)
// stands for picture pixel (floor(left + (i + 0.5) * step), floor(top + (j + 0.5) * step));
// a view pixel off the picture is transparent. `step` is picture pixels per view pixel. Where
// a view pixel covers at least one whole pixel of a coarser scale, it shows the pixel of the
// coarsest such scale that holds that point: the mean of the picture's pixels there, as the
// tool computes it, so that a shrunken view has no stripes or moire. Closer in, it shows the
// nearest picture pixel, sharp. Returns the view's pixels, or null without memory for them.
ZONEPIX_EXPORT(view_pixels)
std::uint32_t* view_pixels(std::int32_t width, std::int32_t height, double left, double top,
                           double step) {
  const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  auto* out = static_cast<std::uint32_t*>(zonepix::view_scratch.at_least(count * 4));
  auto* columns = static_cast<std::int32_t*>(
      zonepix::column_scratch.at_least(static_cast<std::size_t>(width) * 4));
  if (out == nullptr || columns == nullptr) {
    return nullptr;
  }
  // The picture to read, and how many of the shown picture's pixels one of its pixels covers.
  const zonepix::ViewSource chosen = zonepix::view_source(step);
  const zonepix::Image* source = chosen.image;
  const double across = chosen.across;
  const double down = chosen.down;
  // The source column of every view column, worked out once for all the rows.
  for (std::int32_t i = 0; i < width; ++i) {
    const double x = std::floor(std::floor(left + (i + 0.5) * step) / across);
    columns[i] = x >= 0 && x < source->width ? static_cast<std::int32_t>(x) : -1;
  }
  const zonepix::Rgb555* pixels = source->pixels.get();
  for (std::int32_t j = 0; j < height; ++j) {
    std::uint32_t* row_out = out + static_cast<std::size_t>(j) * static_cast<std::size_t>(width);
    const double y = std::floor(std::floor(top + (j + 0.5) * step) / down);
    if (y < 0 || y >= source->height) {
      std::fill(row_out, row_out + width, 0u);
      continue;
    }
    const zonepix::Rgb555* row =
        pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(source->width);
    for (std::int32_t i = 0; i < width; ++i) {
      row_out[i] = columns[i] < 0 ? 0u : zonepix::rgba_of[row[columns[i]]];
    }
  }
  return out;
}

// Rows `first` to `first + count - 1` of the view of view_pixels(), each view pixel the true
// mean of the picture under its square: the pixels of the coarsest scale that fits in it (the
// tool's own means), each weighted by how much of the square it covers, in the 8-bit colours
// that the view shows. For a view that shrinks the picture, drawn after view_pixels() a few
// rows at a time once the view stays still; a view pixel off the picture is left as it was.
// Returns the view's pixels, or null when view_pixels() has not made room for them.
ZONEPIX_EXPORT(view_means)
std::uint32_t* view_means(std::int32_t width, std::int32_t height, double left, double top,
                          double step, std::int32_t first, std::int32_t count) {
  const auto needed = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (zonepix::view_scratch.size < needed) {
    return nullptr;
  }
  auto* out = static_cast<std::uint32_t*>(zonepix::view_scratch.data);
  const zonepix::ViewSource source = zonepix::view_source(step);
  const zonepix::Image& image = *source.image;
  const zonepix::Rgb555* pixels = image.pixels.get();
  for (std::int32_t j = first; j < std::min(first + count, height); ++j) {
    const zonepix::Footprint rows = zonepix::footprint(
        (top + j * step) / source.down, (top + (j + 1) * step) / source.down, image.height);
    for (std::int32_t i = 0; i < width && rows.count > 0; ++i) {
      const zonepix::Footprint columns = zonepix::footprint(
          (left + i * step) / source.across, (left + (i + 1) * step) / source.across, image.width);
      if (columns.count == 0) {
        continue;
      }
      std::array<double, 3> sum{};
      double weight = 0;
      for (std::int32_t y = 0; y < rows.count; ++y) {
        const zonepix::Rgb555* row = pixels + static_cast<std::size_t>(rows.first + y) *
                                                  static_cast<std::size_t>(image.width);
        for (std::int32_t x = 0; x < columns.count; ++x) {
          const double w =
              rows.cover[static_cast<std::size_t>(y)] * columns.cover[static_cast<std::size_t>(x)];
          const std::uint32_t rgba = zonepix::rgba_of[row[columns.first + x]];
          sum[0] += w * (rgba & 0xFF);
          sum[1] += w * (rgba >> 8 & 0xFF);
          sum[2] += w * (rgba >> 16 & 0xFF);
          weight += w;
        }
      }
      const auto channel = [&](double value) {
        return static_cast<std::uint32_t>(std::lround(value / weight));
      };
      out[static_cast<std::size_t>(j) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(i)] =
          channel(sum[0]) | channel(sum[1]) << 8 | channel(sum[2]) << 16 | 0xFF00'0000u;
    }
  }
  return out;
}

// The tile and the blocks that cover full-detail pixel (x, y), found as the map file's layout
// says: the grid column and row, the level-4, 3, 2 and 1 blocks, the tile, the row and column
// within it and its pixel byte, ten numbers that stay until the next call.
ZONEPIX_EXPORT(locate) const std::int32_t* locate(std::int32_t x, std::int32_t y) {
  using zonepix::block_levels;
  using zonepix::tile_height;
  using zonepix::tile_width;
  static std::array<std::int32_t, 10> out;
  // A node of level `level` (the tiles are level 0) covers tile_width << level by
  // tile_height << level pixels; a level-4 block is one grid entry.
  out[0] = x / (tile_width << block_levels);
  out[1] = y / (tile_height << block_levels);
  std::uint8_t node = zonepix::grid_block(zonepix::map, out[0], out[1]);
  out[2] = node;
  for (int level = block_levels; level > 0; --level) {
    const int right = x % (tile_width << level) / (tile_width << (level - 1));
    const int lower = y % (tile_height << level) / (tile_height << (level - 1));
    node = zonepix::block_child(zonepix::map, level, node, 2 * lower + right);
    out[static_cast<std::size_t>(2 + block_levels - level + 1)] = node;
  }
  out[7] = y % tile_height;
  out[8] = x % tile_width;
  out[9] = zonepix::tile_pixel(zonepix::map, node, out[7], out[8]);
  return out.data();
}

// Room for a file name of `size` bytes (UTF-8), which the page writes there before it calls
// picture_name().
ZONEPIX_EXPORT(name_buffer) char* name_buffer(std::size_t size) {
  zonepix::name_text.assign(size, '\0');
  return zonepix::name_text.data();
}

// Turns the name in name_buffer() into the name the tool gives that map's picture, by the
// tool's own rule, and returns its length; the name is then at name_data().
ZONEPIX_EXPORT(picture_name) std::size_t picture_name() {
  zonepix::name_text = zonepix::bmp_file_name(zonepix::name_text);
  return zonepix::name_text.size();
}
ZONEPIX_EXPORT(name_data) const char* name_data() {
  return zonepix::name_text.data();
}

// Writes the picture as a BMP file to the page, which builds the download from it. Returns 0
// when the page could not take it.
ZONEPIX_EXPORT(save_bmp) int save_bmp() {
  zonepix::PageSink sink;
  return zonepix::write_bmp(picture, sink) ? 1 : 0;
}

// Rows `first` to `first + count - 1` of the picture as a PNG's unfiltered 8-bit RGB rows,
// each led by its filter byte 0. Returns them, or null without memory for them.
ZONEPIX_EXPORT(png_rows) std::uint8_t* png_rows(std::int32_t first, std::int32_t count) {
  const auto width = static_cast<std::size_t>(picture.width);
  const std::size_t row_bytes = 1 + 3 * width;
  auto* out = static_cast<std::uint8_t*>(
      zonepix::png_scratch.at_least(row_bytes * static_cast<std::size_t>(count)));
  if (out == nullptr) {
    return nullptr;
  }
  std::uint8_t* at = out;
  for (std::int32_t row = first; row < first + count; ++row) {
    const zonepix::Rgb555* words = picture.pixels.get() + static_cast<std::size_t>(row) * width;
    *at++ = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::uint32_t rgba = zonepix::rgba_of[words[i]];
      *at++ = static_cast<std::uint8_t>(rgba);
      *at++ = static_cast<std::uint8_t>(rgba >> 8);
      *at++ = static_cast<std::uint8_t>(rgba >> 16);
    }
  }
  return out;
}
