#include "commands/picker_flow.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "routing/data_files.h"
#include "routing/launch.h"
#include "routing/picker_handoff.h"
#include "commands/placement.h"
#include "routing/records.h"
#include "routing/state.h"
#include "platform/platform.h"

namespace lw {

namespace {

constexpr const char* kPicker = "picker";
constexpr const char* kMain = "main";

// The monitor under the point, else the primary one; none when both queries fail.
std::optional<Monitor> monitor_for(Shell& shell, Point point) {
  // The monitor query takes whole pixels, cut towards zero.
  Point whole{std::trunc(point.x), std::trunc(point.y)};
  if (auto m = shell.monitor_from_point(whole); m.ok() && *m) return **m;
  if (auto m = shell.primary_monitor(); m.ok() && *m) return **m;
  return std::nullopt;
}

void remember_rule(Config& config, const std::string& remember, const PickerRequest& request,
                   const std::optional<SourceApp>& source, const Target& target, const std::string& rule_id) {
  auto& rules = config.rules;
  if (remember == "site" && !request.host.empty()) {
    std::erase_if(rules, [&](const Rule& r) {
      return r.when.type == Condition::Type::kSite && r.when.domain == request.host;
    });
    rules.push_back(Rule{rule_id, Condition::site(request.host), target.id, true});
  } else if (remember == "app" && source) {
    std::erase_if(rules, [&](const Rule& r) {
      return r.when.type == Condition::Type::kApp && r.when.exe == source->exe;
    });
    rules.push_back(Rule{rule_id, Condition::app(source->exe, source->name), target.id, true});
  }
}

}  // namespace

std::string picked_rule_id(std::uint64_t unix_seconds, std::uint64_t request_id) {
  // Appended: GCC 12 takes "r" + std::string&& for an overlapping copy.
  std::string id = "r";
  id += std::to_string(unix_seconds * 1000 + request_id % 1000);
  return id;
}

std::string picker_pending(App app) {
  std::optional<PickerRequest> pending;
  {
    StateLock lock(app.state.mutex);
    pending = app.state.state.pending;
  }
  return to_compact_json(pending);
}

void picker_ready(App app, Shell& shell, std::uint64_t id, double height) {
  std::optional<CursorPos> stored;
  {
    StateLock lock(app.state.mutex);
    const AppState& state = app.state.state;
    if (!state.pending || state.pending->id != id) return;
    stored = state.pending_cursor;
  }
  if (!shell.has_window(kPicker)) return;

  Point cursor;
  if (stored) {
    cursor = Point{stored->x, stored->y};
  } else if (auto now = shell.cursor_position(); now.ok()) {
    cursor = *now;
  }

  if (std::optional<Monitor> monitor = monitor_for(shell, cursor)) {
    PickerPlacement place = place_picker(cursor, height, *monitor);
    (void)shell.set_position(kPicker, Point{place.x, place.y}, PixelUnit::kPhysical);
    (void)shell.set_size(kPicker, Size{place.width, place.height}, PixelUnit::kPhysical);
  } else {
    (void)shell.set_size(kPicker, Size{kPickerWidth, picker_height(height)}, PixelUnit::kLogical);
    (void)shell.center(kPicker);
  }
  (void)shell.show(kPicker);
  (void)shell.set_always_on_top(kPicker, true);
  (void)shell.focus(kPicker);
}

Status picker_choose(App app, Shell& shell, std::uint64_t id, const std::string& target_id,
                     const std::string& remember) {
  StateLock lock(app.state.mutex);
  AppState& state = app.state.state;
  // Whatever follows, the request that was pending is answered by this call.
  std::optional<PickerRequest> request = std::exchange(state.pending, std::nullopt);
  // The journal keeps the link until this call is over, whatever it comes to.
  std::string journal_id = std::exchange(state.pending_journal_id, std::string());
  struct Done {
    App app;
    StateLock& lock;
    std::string id;
    ~Done() {
      if (id.empty()) return;
      if (lock.owns_lock()) lock.unlock();
      app.host.picker_link_done(id);
    }
  } done{app, lock, journal_id};
  if (!request || request->id != id) return Error{"This link was already handled"};
  std::optional<SourceApp> source = std::exchange(state.pending_source, std::nullopt);

  auto found = std::find_if(state.targets.begin(), state.targets.end(),
                            [&](const Target& t) { return t.id == target_id; });
  if (found == state.targets.end()) return Error{"Browser not found"};
  Target target = *found;
  lock.unlock();

  hide_picker(shell);
  if (Status launched = launch_target(app.launcher, target, request->url); !launched) {
    // The user chose to open this link; a browser that will not start must not lose it.
    // It comes back as a new request, as a failed launch on the routing path does, and
    // stays in the journal while it waits.
    lock.lock();
    if (hand_off_to_picker(app, std::move(request->url), std::move(request->host), std::move(source), lock,
                           journal_id)) {
      done.id.clear();
    }
    return launched;
  }

  lock.lock();
  remember_rule(state.config, remember, *request, source, target,
                picked_rule_id(platform::unix_now(), request->id));
  // The rule may stand in for one of the same count: the index must not outlive it.
  state.rule_index.reset();
  if (remember != "once") {
    if (Status written = app.files.write_config(state.config); !written) return written;
  }
  record_history(app.files, state.history, request->url, std::move(source), target, "picked");
  lock.unlock();

  emit_state_changed(app);
  return {};
}

void cancel_pending_picker(App app, Shell& shell) {
  std::string journal_id;
  {
    StateLock lock(app.state.mutex);
    app.state.state.pending.reset();
    app.state.state.pending_source.reset();
    journal_id = std::exchange(app.state.state.pending_journal_id, std::string());
  }
  if (!journal_id.empty()) app.host.picker_link_done(journal_id);
  hide_picker(shell);
}

void hide_picker(Shell& shell) {
  if (shell.has_window(kPicker)) (void)shell.hide(kPicker);
}

void handle_window_event(App app, Shell& shell, const std::string& label, WindowEvent& event) {
  if (label == kMain) {
    if (event.kind == WindowEventKind::kCloseRequested) {
      event.prevent_close = true;
      (void)shell.hide(kMain);
    }
    return;
  }
  if (label != kPicker) return;
  if (event.kind == WindowEventKind::kCloseRequested) {
    event.prevent_close = true;
    cancel_pending_picker(app, shell);
    return;
  }
  if (event.focused) return;
  // Hiding the picker takes its focus too. That loss is not the user turning away from a
  // request: the hide came from a choice or a cancellation that has already dealt with
  // its request, and a request pending now is a newer link waiting to be shown.
  if (auto visible = shell.is_visible(kPicker); visible.ok() && !*visible) return;
  cancel_pending_picker(app, shell);
}

}  // namespace lw
