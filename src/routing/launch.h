// The end of a link's road once its target is known: start the browser, remember the link
// in the history, tell the main window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "routing/host.h"
#include "routing/records.h"
#include "base/result.h"

namespace lw {

inline constexpr std::size_t kHistoryLimit = 200;

// Starts the target's exe with its args and then the link, detached; needs no lock.
// "Couldn't start <browser>: <system error>" on failure.
Status launch_target(const Target& target, const std::string& link);

// The process starter launch_target goes through. Benchmarks swap in a no-op to measure
// the routing decision alone; nullptr restores the system's.
struct Launcher {
  Status (*start)(const std::string& program, const std::vector<std::string>& args) = nullptr;
};
void set_launcher(Launcher launcher);

// "Browser · Profile", or the browser alone when the target has no profile name.
std::string target_label(const Target& target);

// Puts the link at the front of the history, keeps the newest kHistoryLimit entries and
// writes history.json (a failed write is dropped: the entry stays in memory and goes out
// with the next write). The caller holds the state lock.
void record_history(std::vector<HistoryItem>& history, const std::string& link,
                    std::optional<SourceApp> source, const Target& target, const std::string& via);

// "state-changed" to the main window; called without the state lock.
void emit_state_changed(App app);

}  // namespace lw
