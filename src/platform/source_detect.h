// What a link's process can learn about where the link came from: the process tree, the
// window the user was working in, and the Shift key.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lw::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
};

// The parent of a process; nullopt when it is not known.
using ParentLookup = std::function<std::optional<std::uint32_t>(std::uint32_t pid)>;

// Who is whose parent, for one detection: Windows takes one snapshot of every process
// now; elsewhere each parent is read when asked, this process's own without a read, as a
// link's process seldom needs more than its parent.
ParentLookup process_parents();

// The process owning the window the user is working in; nullopt when there is no such
// window or no desktop to ask. An X display is given about 200 ms to answer; one that did
// not is not asked again for a while (then nullopt at once, as for the Shift key).
std::optional<std::uint32_t> foreground_window_process();

// Whether a Shift key is down now; false without a desktop to ask.
bool shift_key_down();

// The same on the X display of that name, for a start that leaves the key to the running
// instance; false when the display cannot be reached or does not answer in time. Windows
// has one keyboard state and ignores the name. Any thread; no display waits for another.
bool shift_key_down(const std::string& display);

// The same asked now and answered later: the question goes to the display at once, and the
// function returned waits for the answer no longer than the deadline counted from the
// question, so that the caller's work meanwhile costs the display's time nothing.
std::function<bool()> ask_shift_key_down(const std::string& display);

}  // namespace lw::platform
