// Reading what lw_recorder (recorder.cpp) wrote: one argument list per launch.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace lw::testing {

using Argv = std::vector<std::string>;

#ifdef LW_RECORDER_EXE
// The recorder program's path as this build's program starter expects it.
inline std::string recorder_exe() {
  std::string p = LW_RECORDER_EXE;
#ifdef _WIN32
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
#endif
  return p;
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
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::vector<Argv> got = recorded_launches(path);
    if (got.size() >= count || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace lw::testing
