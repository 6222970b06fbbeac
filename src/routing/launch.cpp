/*
 * Turns a chosen target into a started browser, a history entry at the front and an event to the
 * main window; the routing code calls these free functions in turn.
 */
#include "routing/launch.h"

#include "platform/launch.h"
#include "platform/platform.h"

namespace lw {

Status SystemLauncher::start(const std::string& program, const std::vector<std::string>& args) {
  return platform::start_detached(program, args);
}

Status launch_target(Launcher& launcher, const Target& target, const std::string& link) {
  // A copy, so the stored target's args never gain the link, and the link always comes after them.
  std::vector<std::string> args = target.args;
  args.push_back(link);
  Status started = launcher.start(target.exe, args);
  if (!started) return Error{"Couldn't start " + target.browserName + ": " + started.error()};
  return {};
}

std::string target_label(const Target& target) {
  if (!target.profileName) return target.browserName;
  return target.browserName + " \u00b7 " + *target.profileName;
}

void record_history(DataFiles& files, std::vector<HistoryItem>& history, const std::string& link,
                    std::optional<SourceApp> source, const Target& target, const std::string& via) {
  HistoryItem item{platform::unix_now(), link, std::move(source), target.id, target_label(target), via};
  // The history is trimmed to one below the limit before the insert: with 200 entries, 199 stay
  // and the new one makes 200 again.
  if (history.size() >= kHistoryLimit) history.resize(kHistoryLimit - 1);
  history.insert(history.begin(), std::move(item));
  (void)files.write_history(history);
}

void emit_state_changed(App app) { app.host.emit("main", "state-changed", "null"); }

}  // namespace lw
