// What a link's process can learn about where the link came from: the process tree, the
// window the user was working in, and the Shift key.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace lw::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
};

// One snapshot of processes with their parents, in the system's order, holding at least
// this process and its ancestors (Windows: every process); empty when the snapshot
// cannot be taken.
std::vector<ProcessEntry> process_table();

// The process owning the window the user is working in; nullopt when there is no such
// window or no desktop to ask.
std::optional<std::uint32_t> foreground_window_process();

// Whether a Shift key is down now; false without a desktop to ask.
bool shift_key_down();

}  // namespace lw::platform
