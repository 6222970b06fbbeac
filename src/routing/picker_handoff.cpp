#include "routing/picker_handoff.h"

#include <algorithm>

#include "discovery/app_info.h"
#include "routing/clean.h"
#include "platform/platform.h"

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

void hand_off_to_picker(App app, std::string link, std::optional<SourceApp> source, StateLock& lock) {
  // The cursor query waits for the main thread, which may itself be waiting for this lock.
  lock.unlock();
  std::optional<CursorPos> cursor = app.host.cursor_position();
  lock.lock();

  AppState& state = app.state.state;
  PickerRequest request;
  request.id = state.next_request_id++;
  if (source) request.source = make_app_info(state, source->exe, source->name, source->path);
  request.host = host_of(link);
  request.url = std::move(link);
  request.targets = visible_targets(state);

  state.pending = request;
  state.pending_source = std::move(source);
  state.pending_cursor = cursor;
  bool rescan = picker_rescan_due(state.targets_refreshed_at, std::chrono::steady_clock::now());
  lock.unlock();

  emit_picker_request(app, request);
  if (rescan) app.host.start_picker_rescan(app);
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
