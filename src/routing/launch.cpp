#include "routing/launch.h"

#include <atomic>

#include "routing/data_files.h"
#include "platform/launch.h"
#include "platform/platform.h"

namespace lw {

namespace {

using StartFn = Status (*)(const std::string&, const std::vector<std::string>&);
std::atomic<StartFn> g_start{platform::start_detached};

}  // namespace

void set_launcher(Launcher launcher) { g_start.store(launcher.start ? launcher.start : platform::start_detached); }

Status launch_target(const Target& target, const std::string& link) {
  std::vector<std::string> args = target.args;
  args.push_back(link);
  Status started = g_start.load()(target.exe, args);
  if (!started) return Error{"Couldn't start " + target.browserName + ": " + started.error()};
  return {};
}

std::string target_label(const Target& target) {
  if (!target.profileName) return target.browserName;
  return target.browserName + " \u00b7 " + *target.profileName;
}

void record_history(std::vector<HistoryItem>& history, const std::string& link,
                    std::optional<SourceApp> source, const Target& target, const std::string& via) {
  HistoryItem item{platform::unix_now(), link, std::move(source), target.id, target_label(target), via};
  if (history.size() >= kHistoryLimit) history.resize(kHistoryLimit - 1);
  history.insert(history.begin(), std::move(item));
  (void)write_history(history);
}

void emit_state_changed(App app) { app.host.emit("main", "state-changed", "null"); }

}  // namespace lw
