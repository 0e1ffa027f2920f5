// Waits in a test for a condition that another thread or process brings
// about. The cap only ends a hung test; no test relies on it as a bound.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quillmar::testing {

inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::seconds cap = std::chrono::seconds(120),
                      std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  auto end = std::chrono::steady_clock::now() + cap;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(poll);  // the polling interval, not a wait for an event
  }
  return true;
}

}  // namespace quillmar::testing
