// Reading what lw_recorder (recorder.cpp) wrote: one argument list per launch.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "support/test_util.h"
#include "support/wait_until.h"

namespace lw::testing {

using Argv = std::vector<std::string>;

#ifdef LW_RECORDER_EXE
// The recorder program's path as this build's program starter expects it.
inline std::string recorder_exe() {
#ifdef _WIN32
  return backslashed(LW_RECORDER_EXE);
#else
  return LW_RECORDER_EXE;
#endif
}
#endif

// The argument lists recorded in path so far, oldest first.
inline std::vector<Argv> recorded_launches(const std::string& path) {
  std::vector<Argv> out;
  auto text = platform::read_file(path);
  if (!text) return out;
  // A launch still writing its line is not counted yet.
  std::size_t begin = 0;
  for (std::size_t end; (end = text->find('\n', begin)) != std::string::npos; begin = end + 1) {
    out.push_back(nlohmann::json::parse(text->substr(begin, end - begin)).get<Argv>());
  }
  return out;
}

// Waits until at least count launches are recorded (launches are detached), or until the
// timeout; returns what was recorded by then.
inline std::vector<Argv> wait_for_launches(const std::string& path, std::size_t count,
                                           std::chrono::seconds timeout = std::chrono::seconds(60)) {
  std::vector<Argv> got;
  wait_until(
      [&] {
        got = recorded_launches(path);
        return got.size() >= count;
      },
      timeout, std::chrono::milliseconds(10));
  return got;
}

}  // namespace lw::testing
