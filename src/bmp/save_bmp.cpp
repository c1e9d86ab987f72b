#include "bmp/save_bmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <span>

#include "bmp/bmp_header.h"

namespace zonepix {
namespace {

// How many rows go to the kernel in one call. The rows are handed over in place, as a list
// of pieces, so the picture is never copied or flipped in memory.
constexpr std::size_t rows_per_write = 512;

// Writes every byte of `pieces`, going on after short writes. False on a write error.
bool write_pieces(int descriptor, std::span<iovec> pieces) {
  while (!pieces.empty()) {
    const ssize_t written = writev(descriptor, pieces.data(), static_cast<int>(pieces.size()));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    while (!pieces.empty() && left >= pieces.front().iov_len) {
      left -= pieces.front().iov_len;
      pieces = pieces.subspan(1);
    }
    if (left > 0) {
      pieces.front().iov_base = static_cast<std::uint8_t*>(pieces.front().iov_base) + left;
      pieces.front().iov_len -= left;
    }
  }
  return true;
}

// The headers, then rows height-1 down to 0. Rgb555 words are stored in the machine's order,
// which on the little-endian machines we build for is the file's order too.
bool write_bmp(int descriptor, const Image& image) {
  static_assert(std::endian::native == std::endian::little);
  BmpHeader header = bmp_header(image.width, image.height);
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * sizeof(Rgb555);

  std::array<iovec, rows_per_write + 1> pieces{};
  pieces[0] = {header.data(), header.size()};
  std::size_t count = 1;
  for (std::int32_t row = image.height - 1; row >= 0; --row) {
    pieces[count++] = {image.pixels.get() + static_cast<std::size_t>(row) * image.width, row_bytes};
    if (count == pieces.size()) {
      if (!write_pieces(descriptor, std::span(pieces.data(), count))) {
        return false;
      }
      count = 0;
    }
  }
  return write_pieces(descriptor, std::span(pieces.data(), count));
}

}  // namespace

SaveStatus save_bmp(const std::string& file_name, const Image& image, const FileIdentity& map) {
  // Opened without truncating, so that a name that leads to the map itself (the same name,
  // a hard or a symbolic link) is recognised before a byte of the map is lost.
  const int descriptor = open(file_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    return SaveStatus::cannot_open;
  }
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    close(descriptor);
    return SaveStatus::cannot_open;
  }
  if (FileIdentity{status.st_dev, status.st_ino} == map) {
    close(descriptor);
    return SaveStatus::would_overwrite_map;
  }
  const bool regular = S_ISREG(status.st_mode);
  bool written = (!regular || ftruncate(descriptor, 0) == 0) && write_bmp(descriptor, image);
  // The close is checked too: on some file systems a failed write is only reported there.
  written = (close(descriptor) == 0) && written;
  if (!written) {
    // A truncated picture must not be mistaken for a finished one. Only a file of our own
    // is removed; a device or a pipe under that name is left where it is.
    if (regular) {
      unlink(file_name.c_str());
    }
    return SaveStatus::cannot_write;
  }
  return SaveStatus::saved;
}

}  // namespace zonepix
