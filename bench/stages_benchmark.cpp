// In-process cost of the stages between loading and saving: the colour pyramid, and the
// drawing of each scale (reported per pixel), and a memset of each scale's picture to compare
// its drawing with.
//
// Every picture is drawn as a run draws it: into a buffer freshly allocated the tool's way,
// whose pages the drawing itself faults in, and which is then released. Drawing again and
// again into one buffer already in memory is a condition that no run meets, and it hides the
// cost of the fresh pages, which at full detail is a large part of the drawing's. Each result
// carries the page faults that one picture took ("faults").
//
// Full detail is drawn into the pages of a mapped file too, as a run draws it where its file
// system gains from that, beside a memset of as many mapped pages: each picture in a new file
// of the folder given by --folder=PATH (the current one by default), its size reserved, mapped,
// filled, unmapped and removed. The technique full detail is drawn with on this processor is
// printed with the context ("full detail drawn by").
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "common/image.h"
#include "mapfile/map_file.h"
#include "platform/mapping/mapped_file.h"
#include "render/colour_tables.h"
#include "render/file_order_drawing.h"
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

// The page faults that this process has taken so far (minor and major).
long page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// Counts the page faults of the timed loop: call start() before it and report() after it.
class FaultCounter {
 public:
  void start() {
    // Whatever the heap keeps free goes back first, so that no picture can be carved out of
    // pages that are already mapped.
    malloc_trim(0);
    before_ = page_faults();
  }
  void report(benchmark::State& state) const {
    state.counters["faults"] = benchmark::Counter(static_cast<double>(page_faults() - before_),
                                                  benchmark::Counter::kAvgIterations);
  }

 private:
  long before_ = 0;
};

void BM_build_colour_tables(benchmark::State& state) {
  const MapFile map = random_map();
  auto tables = std::make_unique<ColourTables>();
  for (auto _ : state) {
    build_colour_tables(map, *tables);
    benchmark::DoNotOptimize(tables->level_colours[3][0]);
  }
}
BENCHMARK(BM_build_colour_tables);

// What a run pays for a picture: the buffer allocated, every page of it faulted in by the
// drawing, released.
void render_fresh(benchmark::State& state, int scale, const MapFile& map) {
  auto tables = std::make_unique<ColourTables>();
  build_colour_tables(map, *tables);
  std::size_t pixel_count = 0;
  FaultCounter faults;
  faults.start();
  for (auto _ : state) {
    Image image;
    render_image(scale, map, *tables, image);
    pixel_count = image.pixel_count();
    benchmark::DoNotOptimize(image.pixels.get());
    benchmark::ClobberMemory();
  }
  faults.report(state);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixel_count));
}

void BM_render_image(benchmark::State& state) {
  render_fresh(state, static_cast<int>(state.range(0)), random_map());
}
// The scales, 1 to the last, and the one drawn at full detail, as the scale table says.
constexpr int last_scale = static_cast<int>(scale_table.size());
constexpr int full_detail_scale =
    std::ranges::find(scale_table, UnitWriterKind::full_detail, &ScaleEntry::writer)->scale;

BENCHMARK(BM_render_image)->DenseRange(1, last_scale)->Unit(benchmark::kMicrosecond);

// Full detail of a map whose grid names one block everywhere, against BM_render_image at full
// detail on the random map: the cost should not depend on what the map holds.
void BM_render_full_detail_one_block(benchmark::State& state) {
  MapFile map = random_map();
  std::fill(map.bytes.begin() + grid_offset, map.bytes.begin() + grid_offset + grid_size, 0);
  render_fresh(state, full_detail_scale, map);
}
BENCHMARK(BM_render_full_detail_one_block)->Unit(benchmark::kMicrosecond);

// The floor for BM_render_image at each scale: a buffer of the same picture, allocated the
// same way, every byte of it written once by memset into its fresh pages, released.
void BM_memset_picture(benchmark::State& state) {
  const ScaleEntry& entry = *find_scale(static_cast<int>(state.range(0)));
  const std::size_t pixel_count =
      static_cast<std::size_t>(entry.width) * static_cast<std::size_t>(entry.height);
  FaultCounter faults;
  faults.start();
  for (auto _ : state) {
    const ImageBuffer pixels = make_image_buffer(pixel_count);
    std::memset(pixels.get(), 0x42, pixel_count * sizeof(Rgb555));
    benchmark::DoNotOptimize(pixels.get());
    benchmark::ClobberMemory();
  }
  faults.report(state);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixel_count));
}
BENCHMARK(BM_memset_picture)->DenseRange(1, last_scale)->Unit(benchmark::kMicrosecond);

// Where the mapped pictures are made.
std::string folder = ".";

// Fills a new file of a full-detail picture's size through its mapping with `fill`, as a run
// does (reserved, mapped, filled, unmapped, closed), then removes it; the file's pages are the
// fresh ones of the run's picture.
template <typename Fill>
void fill_mapped_files(benchmark::State& state, Fill fill) {
  const ScaleEntry& entry = *find_scale(full_detail_scale);
  const std::size_t pixel_count =
      static_cast<std::size_t>(entry.width) * static_cast<std::size_t>(entry.height);
  const std::string name = folder + "/.stages-benchmark-" + std::to_string(getpid()) + ".tmp";
  FaultCounter faults;
  faults.start();
  for (auto _ : state) {
    const int file = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::FileMapping mapping;
    if (file < 0 ||
        mapping.map(file, pixel_count * sizeof(Rgb555)) != platform::MapStatus::mapped) {
      state.SkipWithError(("cannot map a file in " + folder).c_str());
      break;
    }
    fill(entry, reinterpret_cast<Rgb555*>(mapping.bytes()), pixel_count);
    benchmark::ClobberMemory();
    mapping.unmap();
    close(file);
    unlink(name.c_str());
  }
  faults.report(state);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixel_count));
}

// Full detail drawn in the file's order into the mapped pages of a new file.
void BM_draw_full_detail_into_mapped_file(benchmark::State& state) {
  const MapFile map = random_map();
  fill_mapped_files(state, [&](const ScaleEntry& entry, Rgb555* rows, std::size_t) {
    draw_in_file_order(entry, map, rows);
  });
}
BENCHMARK(BM_draw_full_detail_into_mapped_file)->Unit(benchmark::kMicrosecond);

// Its floor: a memset of as many mapped pages of a new file.
void BM_memset_mapped_file(benchmark::State& state) {
  fill_mapped_files(state, [](const ScaleEntry&, Rgb555* rows, std::size_t pixel_count) {
    std::memset(rows, 0x42, pixel_count * sizeof(Rgb555));
  });
}
BENCHMARK(BM_memset_mapped_file)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zonepix

int main(int argc, char** argv) {
  // --folder=PATH is this program's own; the rest go to the benchmark library.
  constexpr std::string_view folder_flag = "--folder=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.substr(0, folder_flag.size()) == folder_flag) {
      zonepix::folder = std::string(argument.substr(folder_flag.size()));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::AddCustomContext("full detail drawn by", zonepix::full_detail_technique());
  // Every picture has a mapping of its own, given back to the system when it is released, so
  // that each gets fresh pages as a run's does (a run takes pictures below 128 KiB from the
  // top of the heap, fresh pages too). Left to itself, the allocator would carve small
  // pictures out of memory it keeps, and after the first release of a large block raise its
  // threshold and hand later pictures of up to 32 MiB the pages of the one before.
  mallopt(M_MMAP_THRESHOLD, 16 << 10);
  mallopt(M_TOP_PAD, 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
