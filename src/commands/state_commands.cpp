/*
 * Serves the main window's state commands: each takes the state lock, reads or replaces the shared
 * record, and writes config.json or history.json while still holding it.
 */
#include "commands/state_commands.h"

#include "base/text.h"
#include "discovery/app_info.h"
#include "routing/data_files.h"
#include "commands/default_browser.h"
#include "routing/launch.h"
#include "routing/picker_handoff.h"
#include "url/url.h"

namespace lw {

std::string get_state_json(App& app, platform::AutostartService& autostart) {
  std::vector<AppInfo> apps;
  Config config;
  std::vector<Target> targets;
  std::vector<HistoryItem> history;
  bool is_default = false;
  bool starts_with_system = false;
  {
    StateLock lock(app.state.mutex);
    AppState& s = app.state.state;
    // make_app_info needs the lock held and fills the icon cache on a miss, so building the app
    // list stays inside this scope.
    apps.reserve(s.config.knownApps.size());
    for (const KnownApp& known : s.config.knownApps)
      apps.push_back(make_app_info(s, known.exe, known.name, known.path));
    config = s.config;
    targets = s.targets;
    history = s.history;
    // The default-browser and autostart queries also run under the lock; a failed autostart query
    // reports false.
    is_default = is_default_browser();
    auto enabled = autostart.is_enabled();
    starts_with_system = enabled.ok() && *enabled;
  }
  // The JSON is built from the copies after the lock is released.
  JsonWriter w;
  w.begin_object();
  w.key("config");
  write_json(w, config);
  w.key("targets");
  write_json(w, targets);
  w.key("history");
  write_json(w, history);
  w.key("apps");
  write_json(w, apps);
  write_bool_field(w, "isDefault", is_default);
  write_bool_field(w, "autostart", starts_with_system);
  write_platform_field(w);
  w.end_object();
  return w.take();
}

std::string normalize_domain(std::string_view text) {
  std::string lowered = ascii_lower(trim_white_space(text));
  std::string candidate = lowered.find("://") != std::string::npos ? lowered : "https://" + lowered;
  std::string domain = lowered;
  if (auto url = parse_url(candidate); url && !url->hostname().empty()) domain = std::string(url->hostname());
  std::string_view d = domain;
  while (d.substr(0, 4) == "www.") d.remove_prefix(4);
  while (!d.empty() && d.front() == '.') d.remove_prefix(1);
  while (!d.empty() && d.back() == '.') d.remove_suffix(1);
  return std::string(d);
}

Status save_config(App& app, Config config) {
  for (Rule& rule : config.rules) {
    if (rule.when.type == Condition::Type::kSite) rule.when.domain = normalize_domain(rule.when.domain);
  }
  {
    StateLock lock(app.state.mutex);
    if (Status written = app.files.write_config(config); !written) return written;
    set_config(app.state.state, std::move(config));
  }
  // Reached only after the lock scope closes and only when the write succeeded.
  update_pending_picker(app);
  return {};
}

Status test_target(App& app, const std::string& id) {
  StateLock lock(app.state.mutex);
  for (const Target& target : app.state.state.targets) {
    // The launch runs while the lock is held; the first matching id wins.
    if (target.id == id) return launch_target(app.launcher, target, kTestLink);
  }
  return Error{"Browser not found"};
}

void clear_history(App& app) {
  StateLock lock(app.state.mutex);
  app.state.state.history.clear();
  (void)app.files.write_history(app.state.state.history);
}

}  // namespace lw
