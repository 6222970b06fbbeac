#include "shell/shell_core.h"

#include <cmath>
#include <utility>

#include "base/report.h"

namespace lw {
namespace {

Error no_window(const std::string& label) { return Error{"No window labelled " + label}; }

bool covers(const Rect& r, std::int64_t x, std::int64_t y) {
  return x >= r.x && x < r.x + static_cast<std::int64_t>(r.width) && y >= r.y &&
         y < r.y + static_cast<std::int64_t>(r.height);
}

}  // namespace

ShellCore::ShellCore(PageOrigin origin, BridgeChannel channel, PixelUnit unit, WebEngine engine)
    : main_thread_(std::this_thread::get_id()),
      origin_(std::move(origin)),
      channel_(std::move(channel)),
      unit_(unit),
      engine_(std::move(engine)) {}

ShellWindow* ShellCore::find(const std::string& label) {
  for (auto& w : windows_) {
    if (w->def.label == label) return w.get();
  }
  return nullptr;
}

Status ShellCore::request(const std::string& label, std::function<Status(ShellWindow&)> op) {
  if (!is_main_thread()) {
    post([this, label, op = std::move(op)] {
      if (ShellWindow* w = find(label)) (void)op(*w);
    });
    return {};
  }
  ShellWindow* w = find(label);
  if (!w) return no_window(label);
  return op(*w);
}

int ShellCore::run(ShellApp app) {
  main_thread_ = std::this_thread::get_id();
  app_ = std::move(app);
  bridge_.set_app(app_.grants, app_.on_command);
  if (Status opened = native_open(); !opened.ok()) {
    report_build_failure(opened.error());
    return kBuildFailedStatus;
  }
  for (const WindowDef& def : app_.windows) {
    std::string token = new_bridge_token();
    Result<std::unique_ptr<ShellWindow>> made =
        native_make_window(def, bridge_script(def.label, token, channel_, origin_));
    if (!made.ok()) {
      report_failure("make the window " + def.label, made.error());
      return 1;
    }
    std::unique_ptr<ShellWindow> w = std::move(made.value());
    w->def = def;
    w->token = token;
    if (def.centered) (void)center_now(*w);
    windows_.push_back(std::move(w));
  }
  // has_window reads the list from any thread: it is complete from here on and never
  // changes again.
  windows_made_.store(true, std::memory_order_release);
  running_ = true;
  if (app_.on_setup) {
    Status setup = app_.on_setup(*this);
    if (!setup.ok()) {
      report_failure("set up the program", setup.error());
      running_ = false;
      return 1;
    }
  }
  if (!exit_requested_) {
    in_loop_ = true;
    native_loop();
    in_loop_ = false;
  }
  running_ = false;
  return exit_code_;
}

void ShellCore::exit(int code) {
  if (!is_main_thread()) {
    post([this, code] { exit(code); });
    return;
  }
  if (exit_requested_) return;
  exit_requested_ = true;
  exit_code_ = code;
  if (in_loop_) native_quit();
}

bool ShellCore::has_window(const std::string& label) {
  return windows_made_.load(std::memory_order_acquire) && find(label) != nullptr;
}

void ShellCore::post_to_page(ShellWindow& w, std::uint64_t generation, std::string message_json) {
  if (w.page_generation != generation) return;
  deliver(w, message_json);
}

// Only the embedded page's own document has the bridge that reads the message, and only it
// may hear what the program says.
void ShellCore::deliver(ShellWindow& w, const std::string& message_json) {
  if (!origin_.contains(native_document_url(w))) return;
  native_post_to_page(w, message_json);
}

// A page gets its events once it listens and, unless it draws while hidden, once its
// window is on the screen.
void ShellCore::give_held_events(ShellWindow& w) {
  if (!w.page_ready || w.held.empty()) return;
  if (!w.def.draws_while_hidden && !native_is_visible(w)) return;
  for (const std::string& message : w.held.take()) deliver(w, message);
}

// A page that drew off the screen has handed the picture to this process before the
// script that waited for that frame answers: a timer set in an animation frame fires
// only after that frame's picture went out. Shown in answer to its page's message, the
// window waits for the frame that followed the message, unless the answer gave the page a
// new size, which only a later frame draws.
void ShellCore::ask_for_frame(ShellWindow& w, bool after_message) {
  deliver(w, frame_request_message(w.frame_wait, after_message));
}

void ShellCore::show_now(ShellWindow& w) {
  w.frame_wait = 0;
  native_show(w);
  give_held_events(w);
  if (w.focus_when_shown) {
    w.focus_when_shown = false;
    native_focus(w);
  }
}

void ShellCore::hide_now(ShellWindow& w) {
  // A showing still waiting for its frame is called off.
  w.frame_wait = 0;
  w.focus_when_shown = false;
  native_hide(w);
}

Status ShellCore::show(const std::string& label) {
  return request(label, [this](ShellWindow& w) -> Status {
    retry_given_up_pages();
    if (!w.def.draws_while_hidden || native_is_visible(w)) {
      show_now(w);
      return {};
    }
    if (w.frame_wait) return {};
    std::uint64_t frame = w.frame_wait = ++last_frame_;
    // A page that is not listening yet is asked once it is.
    if (w.page_ready) ask_for_frame(w, w.answering && !w.resized_while_answering);
    // A page that cannot draw (its process hangs) is shown as it is after a while.
    native_after(1000, [this, &w, frame] {
      if (w.frame_wait == frame) show_now(w);
    });
    return {};
  });
}

Status ShellCore::hide(const std::string& label) {
  return request(label, [this](ShellWindow& w) -> Status {
    hide_now(w);
    return {};
  });
}

Status ShellCore::focus(const std::string& label) {
  return request(label, [this](ShellWindow& w) -> Status {
    retry_given_up_pages();
    // Raising it now would put it on the screen before its page's picture is there.
    if (w.frame_wait) {
      w.focus_when_shown = true;
      return {};
    }
    native_focus(w);
    return {};
  });
}

Status ShellCore::unminimize(const std::string& label) {
  return request(label, [this](ShellWindow& w) -> Status {
    native_unminimize(w);
    return {};
  });
}

Status ShellCore::set_always_on_top(const std::string& label, bool on) {
  return request(label, [this, on](ShellWindow& w) -> Status {
    native_set_always_on_top(w, on);
    return {};
  });
}

Status ShellCore::center(const std::string& label) {
  return request(label, [this](ShellWindow& w) { return center_now(w); });
}

// On the work area of the monitor that holds the window's centre, else the primary one.
Status ShellCore::center_now(ShellWindow& w) {
  Result<Rect> frame = native_frame_rect(w);
  if (!frame.ok()) return Error{frame.error()};
  Result<std::vector<Monitor>> monitors = native_monitors();
  if (!monitors.ok()) return Error{monitors.error()};
  if (monitors.value().empty()) return Error{"No monitor to centre on"};
  const Monitor* on = &monitors.value().front();
  auto cx = frame->x + static_cast<std::int64_t>(frame->width) / 2;
  auto cy = frame->y + static_cast<std::int64_t>(frame->height) / 2;
  for (const Monitor& m : monitors.value()) {
    if (covers(m.bounds, cx, cy)) {
      on = &m;
      break;
    }
  }
  const Rect& area = on->work_area;
  double x = area.x + (static_cast<double>(area.width) - frame->width) / 2;
  double y = area.y + (static_cast<double>(area.height) - frame->height) / 2;
  return native_set_position(w, native_length(w, std::floor(x), PixelUnit::kPhysical),
                             native_length(w, std::floor(y), PixelUnit::kPhysical));
}

int ShellCore::native_length(ShellWindow& w, double length, PixelUnit unit) {
  if (unit == unit_) return static_cast<int>(std::lround(length));
  double scale = native_scale(w);
  return static_cast<int>(std::lround(unit == PixelUnit::kPhysical ? length / scale : length * scale));
}

Status ShellCore::set_size(const std::string& label, Size size, PixelUnit unit) {
  return request(label, [this, size, unit](ShellWindow& w) -> Status {
    int width = native_length(w, size.width, unit);
    int height = native_length(w, size.height, unit);
    if (width <= 0 || height <= 0) return Error{"A window needs a positive size"};
    return native_set_size(w, width, height);
  });
}

Status ShellCore::set_position(const std::string& label, Point top_left, PixelUnit unit) {
  return request(label, [this, top_left, unit](ShellWindow& w) {
    return native_set_position(w, native_length(w, top_left.x, unit), native_length(w, top_left.y, unit));
  });
}

Result<bool> ShellCore::is_visible(const std::string& label) {
  return query<bool>([this, label]() -> Result<bool> {
    ShellWindow* w = find(label);
    if (!w) return no_window(label);
    return native_is_visible(*w);
  });
}

Result<Point> ShellCore::cursor_position() {
  return query<Point>([this] { return native_cursor_position(); });
}

Result<std::optional<Monitor>> ShellCore::monitor_from_point(Point point) {
  return query<std::optional<Monitor>>([this, point]() -> Result<std::optional<Monitor>> {
    Result<std::vector<Monitor>> monitors = native_monitors();
    if (!monitors.ok()) return Error{monitors.error()};
    auto px = static_cast<std::int64_t>(point.x);
    auto py = static_cast<std::int64_t>(point.y);
    for (const Monitor& m : monitors.value()) {
      if (covers(m.bounds, px, py)) return std::optional<Monitor>(m);
    }
    return std::optional<Monitor>();
  });
}

Result<std::optional<Monitor>> ShellCore::primary_monitor() {
  return query<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
    Result<std::vector<Monitor>> monitors = native_monitors();
    if (!monitors.ok()) return Error{monitors.error()};
    if (monitors.value().empty()) return std::optional<Monitor>();
    return std::optional<Monitor>(monitors.value().front());
  });
}

void ShellCore::emit(const std::string& label, const std::string& event, const std::string& payload_json) {
  post([this, label, event, payload_json] {
    std::optional<std::string> message = bridge_.event_message(label, event, payload_json);
    if (!message) return;
    for (auto& w : windows_) {
      if (w->def.label != label) continue;
      // A hidden page would only be woken for work that nobody sees, and one that is
      // not listening yet would lose it.
      if (!w->page_ready || (!w->def.draws_while_hidden && !native_is_visible(*w))) {
        w->held.hold(event, *message);
        continue;
      }
      deliver(*w, *message);
    }
  });
}

Status ShellCore::create_tray(TrayDef tray) {
  if (!is_main_thread()) return Error{"The tray is made on the main thread"};
  if (tray_made_) return Error{"The tray icon exists already"};
  Status made = native_create_tray(std::move(tray));
  if (made.ok()) tray_made_ = true;
  return made;
}

void ShellCore::on_page_message(ShellWindow& w, std::string_view text, std::string_view source_url) {
  // Each answer goes back on the main thread, where the view lives, and only to the
  // document that asked.
  std::uint64_t generation = w.page_generation;
  ShellWindow* window = &w;
  BridgeDelivery deliver = [this, window, generation](std::string message) {
    post([this, window, generation, message = std::move(message)]() mutable {
      post_to_page(*window, generation, std::move(message));
    });
  };
  w.answering = true;
  w.resized_while_answering = false;
  // A handler that throws leaves the message unanswered, not the window answering for ever.
  struct Answered {
    ShellWindow& w;
    ~Answered() { w.answering = false; }
  } answered{w};
  BridgeAction action =
      bridge_.receive(BridgeView{w.def.label, w.token, std::string(source_url)}, text, std::move(deliver));
  w.answering = false;
  switch (action.kind) {
    case BridgeAction::Kind::kNone:
      break;
    case BridgeAction::Kind::kStartDrag:
      native_start_drag(w);
      break;
    case BridgeAction::Kind::kPageReady:
      w.page_ready = true;
      // The page the program shows by itself when a link comes listens again.
      if (w.def.draws_while_hidden) on_pages_available();
      if (w.frame_wait) ask_for_frame(w, false);
      give_held_events(w);
      break;
    case BridgeAction::Kind::kFrameDrawn:
      if (w.frame_wait && w.frame_wait == action.frame) show_now(w);
      break;
  }
}

bool ShellCore::on_navigation(ShellWindow& w, std::string_view url) {
  if (origin_.contains(url)) return true;
  ++w.navigations_refused;
  return false;
}

bool ShellCore::on_new_window(ShellWindow&, std::string_view) { return false; }

void ShellCore::on_page_loading(ShellWindow& w) {
  w.page_ready = false;
  ++w.page_generation;
}

void ShellCore::on_page_process_gone(ShellWindow& w) {
  w.page_ready = false;
  ++w.page_generation;
  // A page process that cannot live would otherwise be restarted for ever: after three
  // ends within a minute the window stays empty until the program is started again.
  auto now = clock_();
  std::erase_if(w.page_crashes, [now](auto t) { return now - t > std::chrono::minutes(1); });
  w.page_crashes.push_back(now);
  if (w.page_crashes.size() > 3) {
    report_failure("load the page of window " + w.def.label + " again", "its process keeps ending");
    w.page_given_up = true;
    // A link must never wait for a picker whose page will not come: the program decides
    // without it until a window is asked for, which loads the page again.
    if (w.def.draws_while_hidden) {
      PagesUnavailable why;
      why.detail =
          "The page of window " + w.def.label + " could not be loaded again: its process keeps ending";
      why.engine = engine_;
      why.engine.tried_again_on_open = true;
      on_pages_unavailable(std::move(why));
    }
    return;
  }
  native_reload(w);
}

// The user asked for a window: what was given up may live now (the system had run out of
// memory, say), and the message that told of it said that this tries again.
void ShellCore::retry_given_up_pages() {
  for (auto& w : windows_) {
    if (!w->page_given_up) continue;
    w->page_given_up = false;
    w->page_crashes.clear();
    if (w->def.draws_while_hidden) on_pages_retrying();
    native_reload(*w);
  }
}

void ShellCore::report(ShellWindow& w, WindowEvent& event) {
  if (app_.on_window_event) app_.on_window_event(*this, w.def.label, event);
}

void ShellCore::on_close_requested(ShellWindow& w) {
  WindowEvent event;
  event.kind = WindowEventKind::kCloseRequested;
  report(w, event);
  // The windows live as long as the program: a close that goes ahead only hides.
  if (!event.prevent_close) hide_now(w);
}

void ShellCore::on_focus_changed(ShellWindow& w, bool focused) {
  WindowEvent event;
  event.kind = WindowEventKind::kFocusChanged;
  event.focused = focused;
  report(w, event);
}

void ShellCore::on_window_shown(ShellWindow& w) { give_held_events(w); }

void ShellCore::on_page_resized(ShellWindow& w) {
  if (w.answering) w.resized_while_answering = true;
}

void ShellCore::run_script(const std::string& label, const std::string& script,
                           std::function<void(Result<std::string>)> done) {
  ShellWindow* w = find(label);
  if (!w) return done(no_window(label));
  native_run_script(*w, script, std::move(done));
}

void ShellCore::snapshot(const std::string& label, const std::string& png_path,
                         std::function<void(Status)> done) {
  ShellWindow* w = find(label);
  if (!w) return done(no_window(label));
  native_snapshot(*w, png_path, std::move(done));
}

Status ShellCore::close(const std::string& label) {
  return request(label, [this](ShellWindow& w) -> Status {
    native_close(w);
    return {};
  });
}

Result<Rect> ShellCore::window_rect(const std::string& label) {
  return query<Rect>([this, label]() -> Result<Rect> {
    ShellWindow* w = find(label);
    if (!w) return no_window(label);
    return native_content_rect(*w);
  });
}

Result<std::uint64_t> ShellCore::refused_navigations(const std::string& label) {
  return query<std::uint64_t>([this, label]() -> Result<std::uint64_t> {
    ShellWindow* w = find(label);
    if (!w) return no_window(label);
    return w->navigations_refused;
  });
}

void ShellCore::on_pages_unavailable(PagesUnavailable why) {
  if (pages_unavailable_told_) return;
  pages_unavailable_told_ = true;
  pages_off_ = true;
  if (why.engine.name.empty()) why.engine = engine_;
  if (app_.on_pages_unavailable) app_.on_pages_unavailable(*this, why);
}

void ShellCore::on_window_unavailable(ShellWindow& w, PagesUnavailable why) {
  why.engine = engine_;
  why.window = w.def.label;
  if (app_.on_pages_unavailable) app_.on_pages_unavailable(*this, why);
}

void ShellCore::on_pages_retrying() { pages_unavailable_told_ = false; }

void ShellCore::on_pages_available() {
  pages_unavailable_told_ = false;
  if (!std::exchange(pages_off_, false)) return;
  if (app_.on_pages_available) app_.on_pages_available(*this);
}

}  // namespace lw
