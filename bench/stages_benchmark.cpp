// In-process cost of the stages between loading and saving: the colour pyramid, and the
// drawing of each scale (reported per pixel), with and without the allocation of the picture,
// and a memset of the full-detail picture to compare its drawing with.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "mapfile/map_file.h"
#include "render/colour_tables.h"
#include "render/render_image.h"
#include "render/scale_table.h"

namespace zonepix {
namespace {

MapFile random_map() {
  MapFile map;
  std::mt19937 generator(2026);
  for (auto& byte : map.bytes) {
    byte = static_cast<std::uint8_t>(generator() >> 24);
  }
  return map;
}

void BM_build_colour_tables(benchmark::State& state) {
  const MapFile map = random_map();
  auto tables = std::make_unique<ColourTables>();
  for (auto _ : state) {
    build_colour_tables(map, *tables);
    benchmark::DoNotOptimize(tables->level_colours[3][0]);
  }
}
BENCHMARK(BM_build_colour_tables);

// The walk and the unit writers alone, into a buffer whose pages are already mapped.
void draw_repeatedly(benchmark::State& state, const ScaleEntry& entry, const MapFile& map) {
  auto tables = std::make_unique<ColourTables>();
  build_colour_tables(map, *tables);
  const std::size_t pixel_count =
      static_cast<std::size_t>(entry.width) * static_cast<std::size_t>(entry.height);
  const ImageBuffer pixels = make_image_buffer(pixel_count);
  draw_image(entry, map, *tables, pixels.get());
  for (auto _ : state) {
    draw_image(entry, map, *tables, pixels.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixel_count));
}

void BM_draw_image(benchmark::State& state) {
  draw_repeatedly(state, *find_scale(static_cast<int>(state.range(0))), random_map());
}
BENCHMARK(BM_draw_image)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

// Full detail of a map whose grid names one block everywhere, against BM_draw_image/5 on the
// random map: the cost should not depend on what the map holds.
void BM_draw_full_detail_one_block(benchmark::State& state) {
  MapFile map = random_map();
  std::fill(map.bytes.begin() + grid_offset, map.bytes.begin() + grid_offset + grid_size, 0);
  draw_repeatedly(state, *find_scale(5), map);
}
BENCHMARK(BM_draw_full_detail_one_block)->Unit(benchmark::kMicrosecond);

// The floor for BM_draw_image/5: every byte of a full-detail picture, its pages already
// mapped, written once by memset.
void BM_memset_full_detail(benchmark::State& state) {
  const ScaleEntry& entry = *find_scale(5);
  const std::size_t bytes = static_cast<std::size_t>(entry.width) *
                            static_cast<std::size_t>(entry.height) * sizeof(Rgb555);
  const ImageBuffer pixels = make_image_buffer(bytes / sizeof(Rgb555));
  std::memset(pixels.get(), 0, bytes);
  for (auto _ : state) {
    std::memset(pixels.get(), 0x42, bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bytes / sizeof(Rgb555)));
}
BENCHMARK(BM_memset_full_detail)->Unit(benchmark::kMicrosecond);

// What a run pays: a fresh picture allocated, its pages faulted in by the drawing, released.
void BM_render_image(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  const MapFile map = random_map();
  auto tables = std::make_unique<ColourTables>();
  build_colour_tables(map, *tables);
  std::size_t pixel_count = 0;
  for (auto _ : state) {
    Image image;
    render_image(scale, map, *tables, image);
    pixel_count = image.pixel_count();
    benchmark::DoNotOptimize(image.pixels.get());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixel_count));
}
BENCHMARK(BM_render_image)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zonepix

BENCHMARK_MAIN();
