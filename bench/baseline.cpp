// The floor that every conversion is measured against: the work that no run writing a
// width x height picture can avoid. It allocates the picture, writes every byte of it once,
// writes a file of 54 + 2 x width x height bytes in `height` row writes, closes it and frees
// the picture.
//
// Usage: zonepix_baseline WIDTH HEIGHT OUTPUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: zonepix_baseline WIDTH HEIGHT OUTPUT\n", stderr);
    return 2;
  }
  const std::size_t width = std::strtoul(argv[1], nullptr, 10);
  const std::size_t height = std::strtoul(argv[2], nullptr, 10);
  const std::size_t row_bytes = 2 * width;

  auto* pixels = new (std::nothrow) unsigned char[row_bytes * height];
  if (pixels == nullptr) {
    return 1;
  }
  std::memset(pixels, 0x42, row_bytes * height);

  unsigned char header[54] = {'B', 'M'};
  const int descriptor = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  bool ok = descriptor >= 0 && write(descriptor, header, sizeof header) == sizeof header;
  for (std::size_t row = 0; ok && row < height; ++row) {
    ok = write(descriptor, pixels + (height - 1 - row) * row_bytes, row_bytes) ==
         static_cast<ssize_t>(row_bytes);
  }
  ok = descriptor >= 0 && close(descriptor) == 0 && ok;
  delete[] pixels;
  return ok ? 0 : 1;
}
