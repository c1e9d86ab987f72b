// Waiting in a test for something another process does, without taking a processor from it:
// the condition is checked every millisecond, sleeping in between.
//
//   EXPECT_TRUE(testing::wait_until([&] { return has_temporary(folder); }));
#pragma once

#include <chrono>
#include <thread>

namespace zonepix::testing {

// True as soon as `condition` holds, false when it did not within `limit`.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zonepix::testing
