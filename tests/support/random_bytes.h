// Pseudo-random test data that is the same on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zonepix::testing {

// `size` bytes from a fixed pseudo-random sequence, the same on every run for one seed.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed);

}  // namespace zonepix::testing
