// Reading a map file as the tool reads it.
#include <algorithm>
#include <new>

#include <zonepix/zonepix.h>

#include "mapfile/load_map.h"

namespace zonepix {

Status load_map(const std::string& file_name, LoadedMap& map) noexcept {
  int system_error = 0;
  return load_map(file_name, map, system_error);
}

Status load_map(const std::string& file_name, LoadedMap& map, int& system_error) noexcept {
  MapFile read;
  const platform::ReadResult result = load_map(file_name, read);
  system_error = result.system_error;
  switch (result.status) {
    case platform::ReadStatus::read:
      break;
    case platform::ReadStatus::cannot_open:
      return Status::cannot_open;
    case platform::ReadStatus::cannot_read:
      return Status::cannot_read;
  }
  std::copy(read.bytes.begin(), read.bytes.end(), map.bytes.begin());
  map.volume = result.identity.volume;
  map.file = result.identity.file;
  return Status::ok;
}

}  // namespace zonepix
