// Converts a map as `zonepix MAP SCALE` does, through the library alone, and checks that the
// picture in memory and the BMP bytes given to a sink agree with the file saved:
//   consumer MAP SCALE PICTURE
// prints the picture's size and its BMP's size, and ends with status 0, or prints the failure.
#include <zonepix/zonepix.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

class VectorSink final : public zonepix::ByteSink {
 public:
  bool write(std::span<const std::uint8_t> bytes) noexcept override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::uint8_t> data;
};

int fail(const char* what, zonepix::Status status) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(zonepix::message(status).size()),
               zonepix::message(status).data());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: consumer MAP SCALE PICTURE\n");
    return 2;
  }
  zonepix::LoadedMap map;
  if (auto s = zonepix::load_map(argv[1], map); s != zonepix::Status::ok) {
    return fail("load_map", s);
  }
  zonepix::Picture picture;
  if (auto s = zonepix::render(map.bytes, std::atoi(argv[2]), picture); s != zonepix::Status::ok) {
    return fail("render", s);
  }
  VectorSink sink;
  if (auto s = zonepix::write_bmp(picture.view(), sink); s != zonepix::Status::ok) {
    return fail("write_bmp", s);
  }
  if (auto s = zonepix::save_bmp(argv[3], picture.view(), map); s != zonepix::Status::ok) {
    return fail("save_bmp", s);
  }
  std::ifstream saved(argv[3], std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(saved)),
                                       std::istreambuf_iterator<char>());
  if (file != sink.data) {
    std::fprintf(stderr, "the saved file differs from the sink's bytes\n");
    return 1;
  }
  std::printf("%d x %d, %zu bytes\n", picture.width(), picture.height(), file.size());
  return 0;
}
