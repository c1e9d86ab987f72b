#include "mapfile/load_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zonepix {
namespace {

// Closes a descriptor when it goes out of scope. Closing a file that was only read cannot
// lose data, so its result is of no interest.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(int descriptor) : descriptor_(descriptor) {}
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (descriptor_ >= 0) {
      close(descriptor_);
    }
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Reads until `size` bytes have arrived or the file ends. Returns false on a read error.
bool read_up_to(int descriptor, std::uint8_t* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(descriptor, into + done, size - done);
    if (got == 0) {
      return true;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string map_file_name(std::string_view map_argument) {
  std::string name(map_argument);
  if (name.find('.') == std::string::npos) {
    name += ".MAP";
  }
  return name;
}

LoadResult load_map(const std::string& file_name, MapFile& map) {
  const ReadOnlyFile file(open(file_name.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return {LoadStatus::cannot_open, {}};
  }
  // Opening a directory for reading succeeds on Linux; a directory is no map file.
  struct stat status {};
  if (fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
    return {LoadStatus::cannot_open, {}};
  }
  if (!read_up_to(file.get(), map.bytes.data(), map.bytes.size())) {
    return {LoadStatus::cannot_read, {}};
  }
  return {LoadStatus::loaded, {status.st_dev, status.st_ino}};
}

}  // namespace zonepix
