// Waiting for what another thread or process does, without a fixed sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lw::testing {

// Asks cond every step until it holds or limit has passed; whether it held at the end.
inline bool wait_until(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(20),
                       std::chrono::microseconds step = std::chrono::milliseconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(step);
  }
  return cond();
}

}  // namespace lw::testing
