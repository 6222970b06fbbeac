// What every desktop shell does alike, written once on top of the primitives each
// backend provides (as webview's engine_base does): requests and queries carried to the
// main thread by post(), the page bridge with its per-view check and grants, which
// documents are the page's own, events held for a page that is hidden or not ready (the
// latest of each name), showing a window that draws while hidden only once its page has
// drawn, reloading a page whose process ended (but not for ever), sizes and places in
// either pixel unit, handing window events to the program, and the test probe.
//
// A backend makes the native windows and web views, implements the primitives below on
// its main thread, and reports what happens to them through the on_* calls. It decides
// nothing about a document itself: it hands the core the document's URL (a message's
// source, a navigation's target) and the core answers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "shell/bridge.h"
#include "shell/page_origin.h"
#include "shell/shell.h"
#include "shell/shell_probe.h"

namespace lw {

// One window as the shared logic keeps it; a backend derives its window from it.
struct ShellWindow {
  virtual ~ShellWindow() = default;

  WindowDef def;
  std::string token;  // the secret of this view's bridge script

  // Kept by ShellCore.
  bool page_ready = false;            // the embedded page has loaded and listens
  std::uint64_t page_generation = 0;  // counts documents, so answers never reach a later one
  HeldEvents held;                    // events for a page that is hidden or not ready
  std::uint64_t frame_wait = 0;       // the frame a showing waits for, 0 when none
  bool focus_when_shown = false;
  bool answering = false;                // a message of this page is being handled now
  bool resized_while_answering = false;  // and that gave the page a new size
  std::uint64_t navigations_refused = 0;
  std::vector<std::chrono::steady_clock::time_point> page_crashes;
  bool page_given_up = false;  // its process kept ending: loaded again only when a window is asked for
};

class ShellCore : public Shell, public ShellProbe {
 public:
  // origin: the embedded page's, as the backend serves it; channel: how the bridge script
  // talks to the backend's engine; unit: the pixels the backend's sizes and places are in;
  // engine: the backend's web engine, named to the program when the pages are unavailable.
  ShellCore(PageOrigin origin, BridgeChannel channel, PixelUnit unit, WebEngine engine);

  // Shell, written once. Any thread unless said.
  int run(ShellApp app) final;  // main thread
  void exit(int code) final;
  bool has_window(const std::string& label) final;
  Status show(const std::string& label) final;
  Status hide(const std::string& label) final;
  Status focus(const std::string& label) final;
  Status unminimize(const std::string& label) final;
  Status set_always_on_top(const std::string& label, bool on) final;
  Status center(const std::string& label) final;
  Status set_size(const std::string& label, Size size, PixelUnit unit) final;
  Status set_position(const std::string& label, Point top_left, PixelUnit unit) final;
  Result<bool> is_visible(const std::string& label) final;
  Result<Point> cursor_position() final;
  Result<std::optional<Monitor>> monitor_from_point(Point point) final;
  Result<std::optional<Monitor>> primary_monitor() final;
  void emit(const std::string& label, const std::string& event, const std::string& payload_json) final;
  Status create_tray(TrayDef tray) final;  // main thread, once
  // post() stays the backend's: the one primitive that works from any thread.

  // ShellProbe, written once.
  void run_script(const std::string& label, const std::string& script,
                  std::function<void(Result<std::string>)> done) final;
  void snapshot(const std::string& label, const std::string& png_path,
                std::function<void(Status)> done) final;
  Status close(const std::string& label) final;
  Result<Rect> window_rect(const std::string& label) final;
  Result<std::uint64_t> refused_navigations(const std::string& label) final;
  void set_engine_retry_ms(int ms) final { engine_retry_ms_ = ms; }
  void set_engine_exit_wait_ms(int ms) final { engine_exit_wait_ms_ = ms; }

 protected:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // What the backend reports, on the main thread.
  // A message the page of w posted from the document at source_url; only the embedded
  // page's own documents are heard.
  void on_page_message(ShellWindow& w, std::string_view text, std::string_view source_url);
  // Whether w's view may go to url, in any of its frames: to the embedded page only.
  bool on_navigation(ShellWindow& w, std::string_view url);
  // Whether a page of w may open url in a new window: never, the windows are the program's.
  bool on_new_window(ShellWindow& w, std::string_view url);
  // w's view began a new document: until its bridge says it is ready, messages for it
  // are held.
  void on_page_loading(ShellWindow& w);
  // w's page process ended: its page is loaded again, unless it ended more than three
  // times within a minute. A page given up so is loaded again when a window is next asked
  // for; the picker's, given up, takes the pages away from the program until then.
  void on_page_process_gone(ShellWindow& w);
  // The user or the system asks to close w; the window-event handler may prevent it, and
  // a close that goes ahead only hides the window.
  void on_close_requested(ShellWindow& w);
  void on_focus_changed(ShellWindow& w, bool focused);
  // w became visible, however that came about: its held events go to its page.
  void on_window_shown(ShellWindow& w);
  // w's page was laid out at a new size. A window that draws while hidden reports it
  // whenever that happens: shown in answer to its page's message, it then waits for a
  // frame that begins after the new size, not for the one after the message.
  void on_page_resized(ShellWindow& w);
  // The web engine cannot be had: the program hears of it once, with the engine's name.
  void on_pages_unavailable(PagesUnavailable why);
  // w was asked for and cannot be shown, while the picker's page can: the program hears of
  // it each time, the pages staying its own.
  void on_window_unavailable(ShellWindow& w, PagesUnavailable why);
  // A window was asked for while the pages were unavailable and the engine is tried again:
  // should it fail again, the program hears of it again.
  void on_pages_retrying();
  // A view has its page again: the program hears of it if it heard that there were none.
  void on_pages_available();

  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  ShellWindow* find(const std::string& label);
  const ShellApp& app() const { return app_; }
  const PageOrigin& origin() const { return origin_; }
  const std::vector<std::unique_ptr<ShellWindow>>& windows() const { return windows_; }
  // What the page-process limit counts time by; the steady clock unless a test sets one.
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  // The wait a test set for every new try of the web engine's creations, if any.
  std::optional<int> engine_retry_ms() const { return engine_retry_ms_; }
  // The longest wait a test set for an engine's processes to end, if any.
  std::optional<int> engine_exit_wait_ms() const { return engine_exit_wait_ms_; }
  // A window request: at once on the main thread, else queued to it (Status ok).
  Status request(const std::string& label, std::function<Status(ShellWindow&)> op);
  // A query: at once on the main thread, else answered by the main thread in 5 s.
  template <class T>
  Result<T> query(std::function<Result<T>()> q) {
    if (is_main_thread()) return q();
    if (!running_) return Error{"The event loop is not running"};
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto answer = promise->get_future();
    post([promise, q = std::move(q)] { promise->set_value(q()); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return Error{"The event loop did not answer"};
    }
    return answer.get();
  }

  // Primitives, each called on the main thread.
  // Opens the display or the toolkit; without them the application cannot be built, and
  // run() says so and returns kBuildFailedStatus.
  virtual Status native_open() = 0;
  // One window, hidden, whose view loads the embedded page def.page and runs script
  // (bridge_script's, signed with the window's token) before the page's own scripts in every document
  // of the page's origin; running it in other documents too does no harm, as the script
  // keeps to the page's own.
  virtual Result<std::unique_ptr<ShellWindow>> native_make_window(const WindowDef& def,
                                                                  const std::string& script) = 0;
  virtual void native_loop() = 0;  // until native_quit
  virtual void native_quit() = 0;
  // The URL of the document w's view shows now, "" when none.
  virtual std::string native_document_url(ShellWindow& w) = 0;
  // Hands one message to the bridge script of w's page, through the channel's listen or
  // window.__LINKWARD__.__receive(message).
  virtual void native_post_to_page(ShellWindow& w, const std::string& message_json) = 0;
  virtual void native_reload(ShellWindow& w) = 0;  // the embedded page again
  virtual void native_show(ShellWindow& w) = 0;    // on the screen now
  virtual void native_hide(ShellWindow& w) = 0;
  virtual bool native_is_visible(ShellWindow& w) = 0;
  virtual void native_focus(ShellWindow& w) = 0;  // raises it and gives it the keyboard
  virtual void native_unminimize(ShellWindow& w) = 0;
  virtual void native_set_always_on_top(ShellWindow& w, bool on) = 0;
  // Physical pixels per logical pixel where w is.
  virtual double native_scale(ShellWindow& w) = 0;
  // The size of w's content and the top-left corner of its frame, in the backend's unit.
  virtual Status native_set_size(ShellWindow& w, int width, int height) = 0;
  virtual Status native_set_position(ShellWindow& w, int x, int y) = 0;
  // Where w is with its frame, and where its content is, in physical pixels.
  virtual Result<Rect> native_frame_rect(ShellWindow& w) = 0;
  virtual Result<Rect> native_content_rect(ShellWindow& w) = 0;
  virtual void native_start_drag(ShellWindow& w) = 0;          // the pointer moves the window
  virtual Result<Point> native_cursor_position() = 0;          // physical pixels
  virtual Result<std::vector<Monitor>> native_monitors() = 0;  // the primary one first
  // The tray icon; the backend calls tray.on_event and tray.on_menu itself.
  virtual Status native_create_tray(TrayDef tray) = 0;
  // Runs work on the main thread after ms milliseconds.
  virtual void native_after(int ms, std::function<void()> work) = 0;
  // What the probe asks of w (ShellProbe).
  virtual void native_run_script(ShellWindow& w, const std::string& script,
                                 std::function<void(Result<std::string>)> done) = 0;
  virtual void native_snapshot(ShellWindow& w, const std::string& png_path,
                               std::function<void(Status)> done) = 0;
  virtual void native_close(ShellWindow& w) = 0;  // as its close button does

 private:
  void post_to_page(ShellWindow& w, std::uint64_t generation, std::string message_json);
  void deliver(ShellWindow& w, const std::string& message_json);
  Status center_now(ShellWindow& w);
  int native_length(ShellWindow& w, double length, PixelUnit unit);
  void give_held_events(ShellWindow& w);
  void ask_for_frame(ShellWindow& w, bool after_message);
  void show_now(ShellWindow& w);
  void hide_now(ShellWindow& w);
  void report(ShellWindow& w, WindowEvent& event);
  void retry_given_up_pages();

  std::thread::id main_thread_;
  PageOrigin origin_;
  BridgeChannel channel_;
  PixelUnit unit_;
  WebEngine engine_;
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };
  std::optional<int> engine_retry_ms_;
  std::optional<int> engine_exit_wait_ms_;
  ShellApp app_;
  Bridge bridge_{*this, origin_};
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  std::atomic<bool> windows_made_{false};
  std::atomic<bool> running_{false};
  bool in_loop_ = false;
  bool exit_requested_ = false;
  int exit_code_ = 0;
  bool tray_made_ = false;
  bool pages_unavailable_told_ = false;
  bool pages_off_ = false;  // the program heard that the pages were unavailable, not yet that they are back
  std::uint64_t last_frame_ = 0;
};

}  // namespace lw

// The two entry points of the shell module whose backend is Backend: written once, in the
// module's own code, so that its export is the module's.
#ifdef _WIN32
#define LW_SHELL_EXPORT extern "C" __declspec(dllexport)
#else
#define LW_SHELL_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#define LW_SHELL_MODULE(Backend)                                         \
  LW_SHELL_EXPORT lw::Shell* lw_shell_create() { return new Backend(); } \
  LW_SHELL_EXPORT lw::ShellProbe* lw_shell_probe(lw::Shell* shell) { return dynamic_cast<Backend*>(shell); }
