// The tool's own drawing, timed in process, round by round: the colour tables built, then
// render_image into a picture of fresh pages, which is released before the next round, as a
// run of the tool does. Prints one time in milliseconds per round, for bench/python_speed.py
// to set beside the Python module's drawing of the same map.
//   zonepix_render_timer MAP SCALE ROUNDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "mapfile/load_map.h"
#include "render/colour_tables.h"
#include "render/render_image.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zonepix_render_timer MAP SCALE ROUNDS\n");
    return 2;
  }
  auto map = std::make_unique<zonepix::MapFile>();
  if (zonepix::load_map(argv[1], *map).status != zonepix::platform::ReadStatus::read) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const int scale = std::atoi(argv[2]);
  const int rounds = std::atoi(argv[3]);
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto tables = std::make_unique<zonepix::ColourTables>();
    zonepix::build_colour_tables(*map, *tables);
    zonepix::Image image;
    if (zonepix::render_image(scale, *map, *tables, image) != zonepix::RenderStatus::rendered) {
      return 1;
    }
    const auto end = std::chrono::steady_clock::now();
    std::printf("%.4f\n", std::chrono::duration<double, std::milli>(end - start).count());
  }
  return 0;
}
