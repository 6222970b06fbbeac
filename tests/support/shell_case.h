// A case that needs a shell of its own: the test's program starts itself again for it,
// the new process runs the shell's loop while a thread drives it, and what went wrong comes
// back as a JSON array of texts.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "shell/shell.h"
#include "support/run_program.h"
#include "support/test_util.h"

namespace lw::testing {

// In the case's process: runs shell's loop with app while drive runs on a thread of its
// own, ends the loop once drive returns unless it ended by itself (loop_ended says so),
// writes failures to out and ends the process with the loop's exit code.
[[noreturn]] inline void run_shell_case(Shell& shell, ShellApp app, const std::function<void()>& drive,
                                        const nlohmann::json& failures, const std::string& out,
                                        std::atomic<bool>& loop_ended) {
  std::thread driver([&] {
    drive();
    if (!loop_ended) shell.exit(0);
  });
  int code = shell.run(std::move(app));
  loop_ended = true;
  driver.join();
  std::ofstream(out) << failures.dump();
  std::fflush(nullptr);
  std::_Exit(code);
}

// In the test: runs case index in a new process of this program, started as
// `mode index out`, and answers what it found wrong (an empty array when nothing), or
// null when it wrote nothing.
inline nlohmann::json failures_of_case(const char* mode, std::size_t index) {
  TempDir dir;
  std::string out = dir.file("failures.json");
  int code = run_program(platform::self_exe_path(), {mode, std::to_string(index), out});
  std::ifstream in(out);
  nlohmann::json failures = nlohmann::json::parse(in, nullptr, false);
  if (code != 0 && failures.is_array())
    failures.push_back("the case's process ended with " + std::to_string(code));
  return failures;
}

}  // namespace lw::testing
