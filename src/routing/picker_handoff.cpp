#include "routing/picker_handoff.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/report.h"
#include "platform/platform.h"
#include "routing/clean.h"
#include "routing/launch.h"

namespace lw {

bool visible_target_filter(const Config& config, const Target& target) {
  const auto& hidden = config.hiddenTargets;
  if (std::find(hidden.begin(), hidden.end(), target.id) != hidden.end()) return false;
  return platform::path_exists(target.exe);
}

std::vector<Target> visible_targets(const AppState& state) {
  std::vector<Target> out;
  for (const Target& t : state.targets) {
    if (visible_target_filter(state.config, t)) out.push_back(t);
  }
  return out;
}

bool picker_rescan_due(const std::optional<std::chrono::steady_clock::time_point>& refreshed_at,
                       std::chrono::steady_clock::time_point now) {
  if (!refreshed_at) return true;
  if (*refreshed_at > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *refreshed_at).count() > 60;
}

bool hand_off_to_picker(App app, std::string link, std::optional<SourceApp> source, StateLock& lock,
                        std::string journal_id) {
  std::string host = host_of(link);
  return hand_off_to_picker(app, std::move(link), std::move(host), std::move(source), lock,
                            std::move(journal_id));
}

bool hand_off_to_picker(App app, std::string link, std::string host, std::optional<SourceApp> source,
                        StateLock& lock, std::string journal_id) {
  if (!app.host.pages_available()) {
    open_without_picker(app, std::move(link), std::move(source), lock);
    return false;
  }
  // The cursor query waits for the main thread, which may itself be waiting for this lock.
  lock.unlock();
  std::optional<CursorPos> cursor = app.host.cursor_position();
  lock.lock();
  // The pages may have gone meanwhile. Whoever takes them away says so before taking the
  // lock to open what is pending, so a request stored past this point is still opened.
  if (!app.host.pages_available()) {
    open_without_picker(app, std::move(link), std::move(source), lock);
    return false;
  }

  AppState& state = app.state.state;
  PickerRequest request;
  request.id = state.next_request_id++;
  if (source) request.source = app.host.source_info(state, *source);
  request.host = std::move(host);
  request.url = std::move(link);
  request.targets = visible_targets(state);

  state.pending = request;
  state.pending_source = std::move(source);
  state.pending_cursor = cursor;
  // The link this one replaces opens nowhere: the journal has no more to keep it for.
  std::string replaced = std::exchange(state.pending_journal_id, journal_id);
  bool rescan = picker_rescan_due(state.targets_refreshed_at, std::chrono::steady_clock::now());
  lock.unlock();

  if (!replaced.empty() && replaced != journal_id) app.host.picker_link_done(replaced);
  emit_picker_request(app, request);
  if (rescan) app.host.start_picker_rescan(app);
  return true;
}

namespace {

// Without the picker to fall back on, the user hears of the link, and not only in a log.
void not_opened(App app, const std::string& link, const std::string& why) {
  report_failure("open " + link + " without the picker", why);
  app.host.link_not_opened(link, why);
}

}  // namespace

void open_without_picker(App app, std::string link, std::optional<SourceApp> source, StateLock& lock) {
  AppState& state = app.state.state;
  // The fallback as the route handler takes it, hidden or not; one whose executable is
  // gone would only fail again (it may be why the link came here).
  std::optional<Target> target;
  if (state.config.fallback) {
    for (const Target& t : state.targets) {
      if (t.id == *state.config.fallback && platform::path_exists(t.exe)) {
        target = t;
        break;
      }
    }
  }
  if (!target) {
    std::vector<Target> listed = visible_targets(state);
    if (!listed.empty()) target = std::move(listed.front());
  }
  if (!target) {
    const bool fallback_set = state.config.fallback.has_value();
    lock.unlock();
    not_opened(app, link,
               fallback_set ? "the fallback browser is gone, and no other browser is known"
                            : "no fallback browser is set, and no browser is known");
    return;
  }
  if (Status launched = launch_target(app.launcher, *target, link); !launched) {
    lock.unlock();
    not_opened(app, link, launched.error());
    return;
  }
  // "fallback" for the first listed target too: no rule chose it and nobody picked it; it
  // stands in for the fallback the user has not set, and the history says no more.
  record_history(app.files, state.history, link, std::move(source), *target, "fallback");
  lock.unlock();
  emit_state_changed(app);
}

void open_pending_without_picker(App app) {
  StateLock lock(app.state.mutex);
  AppState& state = app.state.state;
  if (!state.pending) return;
  std::string link = std::move(state.pending->url);
  std::optional<SourceApp> source = std::move(state.pending_source);
  state.pending.reset();
  state.pending_source.reset();
  state.pending_cursor.reset();
  std::string journal_id = std::exchange(state.pending_journal_id, std::string());
  open_without_picker(app, std::move(link), std::move(source), lock);
  if (!journal_id.empty()) app.host.picker_link_done(journal_id);
}

void emit_picker_request(App app, const PickerRequest& request) {
  app.host.emit("picker", "picker-request", to_compact_json(request));
}

void update_pending_picker(App app) {
  StateLock lock(app.state.mutex);
  AppState& state = app.state.state;
  std::vector<Target> targets = visible_targets(state);
  if (!state.pending || state.pending->targets == targets) return;
  state.pending->targets = std::move(targets);
  PickerRequest copy = *state.pending;
  lock.unlock();
  emit_picker_request(app, copy);
}

}  // namespace lw
