// Starting and killing helper programs from a test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lw::testing {

struct ChildProcess {
  std::uint32_t pid = 0;
  std::intptr_t handle = 0;  // the process handle on Windows; unused elsewhere
};

// Starts the program with the arguments; nullopt when it cannot be started.
std::optional<ChildProcess> start_child(const std::string& exe, const std::vector<std::string>& args);

// Kills the child and waits for it to end.
void kill_child(ChildProcess& child);

}  // namespace lw::testing
