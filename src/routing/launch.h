// The end of a link's road once its target is known: start the browser, remember the link
// in the history, tell the main window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "routing/data_files.h"
#include "routing/host.h"
#include "routing/records.h"

namespace lw {

inline constexpr std::size_t kHistoryLimit = 200;

// Starts the programs that open links. The running program passes SystemLauncher; tests
// and benchmarks pass one that records or refuses.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts program (a path, never searched for) with args, detached; the system error's
  // text on failure.
  virtual Status start(const std::string& program, const std::vector<std::string>& args) = 0;
};

class SystemLauncher final : public Launcher {
 public:
  Status start(const std::string& program, const std::vector<std::string>& args) override;
};

// Starts the target's exe with its args and then the link, detached; needs no lock.
// "Couldn't start <browser>: <system error>" on failure.
Status launch_target(Launcher& launcher, const Target& target, const std::string& link);

// "Browser · Profile", or the browser alone when the target has no profile name.
std::string target_label(const Target& target);

// Puts the link at the front of the history, keeps the newest kHistoryLimit entries and
// writes history.json (a failed write is dropped: the entry stays in memory and goes out
// with the next write). The caller holds the state lock.
void record_history(DataFiles& files, std::vector<HistoryItem>& history, const std::string& link,
                    std::optional<SourceApp> source, const Target& target, const std::string& via);

// "state-changed" to the main window; called without the state lock.
void emit_state_changed(App app);

}  // namespace lw
