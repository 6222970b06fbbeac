// Program code run from the desktop system's event loop (posted work, timers, window
// messages, signals): what it throws must not unwind through the system's frames, which
// cannot pass it on. It is reported in one line and the loop goes on.
#pragma once

#include <exception>
#include <string_view>

#include "base/report.h"

namespace lw {

// Runs fn; false when it threw, after reporting that action could not be finished.
template <class F>
bool guarded(std::string_view action, F&& fn) noexcept {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    report_failure(action, e.what());
  } catch (...) {
    report_failure(action);
  }
  return false;
}

}  // namespace lw
