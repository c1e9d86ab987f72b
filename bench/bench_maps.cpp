// What the benchmark harness asks of the tool's own tables, so that it restates neither the
// scales nor the map's layout: the scales and their picture sizes, and maps to convert.
//
// Usage: zonepix_bench_maps scales          one line "SCALE WIDTH HEIGHT" for each scale, with
//                                            "full-detail" after the scale drawn at full detail
//        zonepix_bench_maps map SEED FILE    a map of random bytes from SEED
//        zonepix_bench_maps one-block SEED FILE
//                                            the same map with a grid that names level-4
//                                            block 0 everywhere
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "mapfile/map_file.h"
#include "platform/mapping/mapped_file.h"
#include "render/file_order_drawing.h"
#include "render/scale_table.h"

namespace {

int usage() {
  std::fputs("usage: zonepix_bench_maps scales | threads | map SEED FILE | one-block SEED FILE\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zonepix;
  if (argc == 2 && std::strcmp(argv[1], "scales") == 0) {
    for (const ScaleEntry& entry : scale_table) {
      std::printf("%d %d %d%s\n", entry.scale, static_cast<int>(entry.width),
                  static_cast<int>(entry.height),
                  entry.writer == UnitWriterKind::full_detail ? " full-detail" : "");
    }
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "threads") == 0) {
    // The threads that full detail is drawn into a mapped file on, here.
    std::printf("%d\n", platform::filling_threads(FileOrderDrawing::parts));
    return 0;
  }
  const bool one_block = argc == 4 && std::strcmp(argv[1], "one-block") == 0;
  if (argc != 4 || (!one_block && std::strcmp(argv[1], "map") != 0)) {
    return usage();
  }
  MapFile map;
  std::mt19937 generator(
      static_cast<std::mt19937::result_type>(std::strtoul(argv[2], nullptr, 10)));
  for (auto& byte : map.bytes) {
    byte = static_cast<std::uint8_t>(generator() >> 24);
  }
  if (one_block) {
    std::fill(map.bytes.begin() + grid_offset, map.bytes.begin() + grid_offset + grid_size, 0);
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(map.bytes.data()),
            static_cast<std::streamsize>(map.bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "zonepix_bench_maps: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
