/*
 * Fills a buffer from std::mt19937, whose output the C++ standard fixes, so a seed gives the same
 * bytes everywhere.
 */
#include "support/random_bytes.h"

#include <random>

namespace zonepix::testing {

std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(generator() >> 24);
  }
  return bytes;
}

}  // namespace zonepix::testing
