// Waiting in a test for something another process does, without taking a processor from it:
// the condition is checked every millisecond, sleeping in between. There is no time limit,
// which a slow or loaded machine could reach: every condition waited for includes an end that
// comes whatever the speed, the watched process's end among its alternatives.
//
//   testing::wait_until([&] { return has_temporary(folder) || ended; });
#pragma once

#include <chrono>
#include <thread>

namespace zonepix::testing {

// Returns as soon as `condition` holds.
template <typename Condition>
void wait_until(Condition condition) {
  while (!condition()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zonepix::testing
