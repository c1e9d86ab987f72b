// The references that every conversion is measured against: programs of zonepix's own design
// that do only what does not depend on the map, with every technique the tool uses for it.
//
//   zonepix_baseline WIDTH HEIGHT OUTPUT
//     The picture reference. Allocates the width x height picture as the tool does (aligned to
//     2 MiB and advised as transparent huge pages when it takes 2 MiB or more, plainly below
//     that), writes every byte of it once, then saves it as the tool saves a picture: the
//     54-byte header and the rows bottom row first, handed to the kernel in place, 512 rows per
//     writev, into a file created the tool's way. Then it frees the picture.
//
//   zonepix_baseline --no-picture WIDTH HEIGHT OUTPUT
//     The output reference. Writes a file of the same size the same way, from one 1 MiB buffer
//     and with no picture at all: what the file alone costs.
//
// Both are built with the tool's compiler, flags and linking (bench/CMakeLists.txt).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>

namespace {

constexpr std::size_t header_bytes = 54;
constexpr std::size_t huge_page_size = std::size_t{2} << 20;
constexpr std::size_t rows_per_write = 512;
constexpr std::size_t output_buffer_bytes = std::size_t{1} << 20;

// Writes every byte of `pieces`, going on after short writes.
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
      pieces.front().iov_base = static_cast<unsigned char*>(pieces.front().iov_base) + left;
      pieces.front().iov_len -= left;
    }
  }
  return true;
}

// How the output file comes to be: the map-independent part of the tool's own way.
// Written beside its name and put in its place: a new hidden file in the output's directory,
// created exclusively, written, closed, and then exchanged with an older file of the output
// name, which is then removed, or renamed to the output name where there is none (or the
// system cannot exchange names). The tool's own checks before it replaces a file (is it the
// map, a link, someone else's; its permission bits kept) are left out.
class Output {
 public:
  explicit Output(const char* name) : name_(name) {
    const std::size_t slash = name_.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    temporary_ = name_.substr(0, start) + ".zonepix_baseline-" + std::to_string(getpid()) + ".tmp";
    descriptor_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  int descriptor() const { return descriptor_; }

  // Closes the file and puts it under the output name; false when any step failed.
  bool finish() {
    if (descriptor_ < 0) {
      return false;
    }
    const bool done = close(descriptor_) == 0 && put_in_place();
    if (!done) {
      unlink(temporary_.c_str());
    }
    return done;
  }

 private:
  bool put_in_place() {
#ifdef RENAME_EXCHANGE
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, name_.c_str(), RENAME_EXCHANGE) == 0) {
      unlink(temporary_.c_str());
      return true;
    }
#endif
    return rename(temporary_.c_str(), name_.c_str()) == 0;
  }

  std::string name_;
  std::string temporary_;
  int descriptor_ = -1;
};

// The picture: width x height 16-bit words, each written once.
bool save_picture(std::size_t width, std::size_t height, const char* name) {
  const std::size_t row_bytes = 2 * width;
  const std::size_t bytes = row_bytes * height;
  const bool huge = bytes >= huge_page_size;
  void* block = huge ? ::operator new[](bytes, std::align_val_t{huge_page_size}, std::nothrow)
                     : ::operator new[](bytes, std::nothrow);
  if (block == nullptr) {
    return false;
  }
  if (huge) {
    madvise(block, bytes, MADV_HUGEPAGE);
  }
  auto* pixels = static_cast<unsigned char*>(block);
  std::memset(pixels, 0x42, bytes);

  std::array<unsigned char, header_bytes> header{'B', 'M'};
  Output output(name);
  bool written = output.descriptor() >= 0;
  std::array<iovec, rows_per_write + 1> pieces{};
  pieces[0] = {header.data(), header.size()};
  std::size_t count = 1;
  for (std::size_t row = height; written && row-- > 0;) {
    pieces[count++] = {pixels + row * row_bytes, row_bytes};
    if (count == pieces.size()) {
      written = write_pieces(output.descriptor(), std::span(pieces.data(), count));
      count = 0;
    }
  }
  written = written && write_pieces(output.descriptor(), std::span(pieces.data(), count));
  written = output.finish() && written;

  if (huge) {
    ::operator delete[](block, std::align_val_t{huge_page_size});
  } else {
    ::operator delete[](block);
  }
  return written;
}

// The same number of bytes from one 1 MiB buffer, one write per buffer.
bool save_without_picture(std::size_t width, std::size_t height, const char* name) {
  std::size_t left = header_bytes + 2 * width * height;
  const std::size_t size = std::min(left, output_buffer_bytes);
  auto* buffer = new (std::nothrow) unsigned char[size];
  if (buffer == nullptr) {
    return false;
  }
  std::memset(buffer, 0x42, size);
  Output output(name);
  bool written = output.descriptor() >= 0;
  while (written && left > 0) {
    iovec piece{buffer, std::min(left, size)};
    written = write_pieces(output.descriptor(), std::span(&piece, 1));
    left -= piece.iov_len;
  }
  written = output.finish() && written;
  delete[] buffer;
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  const bool picture = !(argc == 5 && std::strcmp(argv[1], "--no-picture") == 0);
  if (argc != (picture ? 4 : 5)) {
    std::fputs("usage: zonepix_baseline [--no-picture] WIDTH HEIGHT OUTPUT\n", stderr);
    return 2;
  }
  char** arguments = argv + (picture ? 1 : 2);
  const std::size_t width = std::strtoul(arguments[0], nullptr, 10);
  const std::size_t height = std::strtoul(arguments[1], nullptr, 10);
  const bool saved = picture ? save_picture(width, height, arguments[2])
                             : save_without_picture(width, height, arguments[2]);
  return saved ? 0 : 1;
}
