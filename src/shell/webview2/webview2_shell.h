// The Windows desktop shell: Win32 windows hosting WebView2 views that show the page
// embedded in this module, served from memory on an https origin of our own.
//
// The WebView2 loader is loaded from the folder of this module only when the event loop
// starts, so that a start which merely hands its link over never maps it. One
// environment serves both windows; each window gets its view when the environment is
// ready, while the windows themselves exist (hidden) from the start. When the engine
// cannot be had the program hears of it once and everything else goes on.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/module.h"
#include "shell/shell_core.h"
#include "shell/shell_probe.h"
#include "shell/webview2/channel.h"
#include "shell/webview2/com_callbacks.h"
#include "shell/webview2/win32_desktop.h"

namespace lw {

using wv2::ComPtr;

inline constexpr const wchar_t* kWindowClass = L"LinkwardWindow";
inline constexpr const wchar_t* kPopupClass = L"LinkwardPopup";  // windows without a frame
inline constexpr const wchar_t* kHostClass = L"LinkwardHost";    // posted work, timers, the tray

inline constexpr UINT kRunPosted = WM_APP + 1;
inline constexpr UINT kTrayCallback = WM_APP + 2;
inline constexpr UINT kTrayIconId = 1;

// A notification area that is not up yet (a start at log-on) is asked again this often,
// this many times; Explorer's TaskbarCreated brings the icon in any case.
inline constexpr int kTrayRetryMs = 1000;
inline constexpr int kTrayRetries = 120;

// A string that WebView2 hands over and the caller frees.
std::string take_string(LPWSTR text);
std::string hresult_text(HRESULT hr);

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

class WebView2Shell;

struct Win32Window final : ShellWindow {
  WebView2Shell* shell = nullptr;
  HWND hwnd = nullptr;
  win32::WindowStyle style;
  std::wstring start_url;
  std::wstring script;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::uint64_t environment = 0;  // the environment generation the view belongs to
  bool wants_view = true;         // false once its page is given up
  bool creating_view = false;
  // Counts the views asked for and let go of: what the runtime completes or reports for a
  // view is stale once the count has moved on, whatever address the next view has.
  std::uint64_t view_serial = 0;
  int unresponsive = 0;         // reports of its page's process hanging, since it last answered
  bool show_with_view = false;  // asked to show before it had a view: shown when it has one
  bool focus_with_view = false;
  RECT bounds{};  // the view's, as last given to it
  // A window that draws while hidden is hidden by cloaking where the system can: shown
  // for its view, which goes on drawing, but kept off the screen.
  bool cloaking = false;
  bool cloaked = false;
  bool hiding = false;
  bool shown_before = false;
  // Its page's process ended while the session was ending: loaded again if the end is
  // cancelled.
  bool lost_in_session_end = false;
};

inline Win32Window& window_of(ShellWindow& w) { return static_cast<Win32Window&>(w); }

class WebView2Shell final : public ShellCore {
 public:
  WebView2Shell();
  ~WebView2Shell() override;

  void post(std::function<void()> work) override;

 protected:
  Status native_open() override;
  Result<std::unique_ptr<ShellWindow>> native_make_window(const WindowDef& def,
                                                          const std::string& script) override;
  void native_loop() override;
  void native_quit() override;
  std::string native_document_url(ShellWindow& w) override;
  void native_post_to_page(ShellWindow& w, const std::string& message_json) override;
  void native_reload(ShellWindow& w) override;
  void native_show(ShellWindow& w) override;
  void native_hide(ShellWindow& w) override;
  bool native_is_visible(ShellWindow& w) override;
  void native_focus(ShellWindow& w) override;
  void native_unminimize(ShellWindow& w) override;
  void native_set_always_on_top(ShellWindow& w, bool on) override;
  double native_scale(ShellWindow& w) override;
  Status native_set_size(ShellWindow& w, int width, int height) override;
  Status native_set_position(ShellWindow& w, int x, int y) override;
  Result<Rect> native_frame_rect(ShellWindow& w) override;
  Result<Rect> native_content_rect(ShellWindow& w) override;
  void native_start_drag(ShellWindow& w) override;
  Result<Point> native_cursor_position() override;
  Result<std::vector<Monitor>> native_monitors() override;
  Status native_create_tray(TrayDef tray) override;
  void native_after(int ms, std::function<void()> work) override;
  void native_run_script(ShellWindow& w, const std::string& script,
                         std::function<void(Result<std::string>)> done) override;
  void native_snapshot(ShellWindow& w, const std::string& png_path,
                       std::function<void(Status)> done) override;
  void native_close(ShellWindow& w) override;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT window_message(Win32Window& w, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT host_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  Status register_classes();
  void run_posted();
  void run_timer(UINT_PTR id);

  // The web engine (engine.cpp): its start, retries, restart and renewal, and each window's view.
  int retry_delay_ms(int retry) const;
  void start_environment();
  void create_environment();
  void environment_made(std::uint64_t generation, HRESULT result, ICoreWebView2Environment* environment);
  void environment_failed(HRESULT hr);
  void watch_environment(std::uint64_t generation);
  void engine_lost(bool crashed);
  void environment_released(std::uint64_t generation);
  void renew_if_hidden();
  void engine_failed(HRESULT hr, const std::string& what, bool from_environment);
  std::string failure_detail(HRESULT hr, const std::string& what, const std::string& lasting) const;
  void give_up_pages(PagesUnavailable why);
  void browser_crashed();
  bool every_page_ready();
  bool held_for_view(Win32Window& w, bool focus);
  void retry_given_up_picker(Win32Window& asked);
  bool picker_has_view();
  void ensure_view(Win32Window& w);
  void create_view(Win32Window& w);
  void view_failed(Win32Window& w, HRESULT hr);

  // The views (views.cpp).
  void view_made(Win32Window& w, ICoreWebView2Controller* controller);
  void attach_navigation(Win32Window& w);
  void attach_new_windows(Win32Window& w);
  void attach_messages(Win32Window& w);
  void attach_resources(Win32Window& w);
  void attach_process_failed(Win32Window& w);
  void attach_context_menu(ICoreWebView2_11* view);
  void load_page(Win32Window& w);
  void drop_view(Win32Window& w);
  void page_hangs(Win32Window& w);
  void page_gone(Win32Window& w);
  void fit_view(Win32Window& w);
  void set_view_visible(Win32Window& w);
  void view_shown(Win32Window& w);
  void set_background(Win32Window& w);

  // The end of the session (sign-out, shutdown): the runtime's processes end with it, and
  // nothing starts them again while it lasts. session_ending is the one check for that.
  bool session_ending() const { return session_ending_; }
  bool session_message(UINT msg, WPARAM wp, LRESULT& result);
  // Runs work, which starts the engine's processes, now or once the end is cancelled.
  void unless_session_ends(std::function<void()> work);
  void hold_for_session_end(Win32Window& w, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void session_end_cancelled();
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void poll_script(HWND hwnd, std::uint64_t id, int waited_ms, std::function<void(Result<std::string>)> done);

  void make_desktop_manager();
  void bring_to_current_desktop(Win32Window& w);

  // The tray icon.
  void add_tray_icon();
  void remove_tray_icon();
  void tray_gone();
  void tray_message(WPARAM wp, LPARAM lp);
  void open_tray_menu(POINT at);

  HINSTANCE instance_ = nullptr;
  bool com_initialized_ = false;
  bool classes_registered_ = false;
  HWND post_hwnd_ = nullptr;  // message-only: posted work and timers
  HWND tray_hwnd_ = nullptr;  // hidden top-level: the tray's callbacks and Explorer's broadcasts
  HICON icon_ = nullptr;
  HICON small_icon_ = nullptr;
  bool dark_ = false;

  std::mutex queue_mu_;
  std::vector<std::function<void()>> queue_;
  bool wake_pending_ = false;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR last_timer_ = 0;

  // kNone -> kStarting (-> kRetrying -> kStarting ...) -> kReady or kFailed; kReady ->
  // kRestarting (until the old environment's processes let go of the user data folder)
  // -> kNone -> kStarting.
  enum class Engine { kNone, kStarting, kRetrying, kReady, kRestarting, kFailed };
  Engine engine_ = Engine::kNone;
  std::uint64_t environment_generation_ = 0;
  int environment_retries_ = 0;
  // The browser process serving the environment's latest view (0: none, or not told), and
  // whether its processes are known to be gone.
  UINT32 browser_pid_ = 0;
  bool browser_exited_ = false;
  // New environments made for views that could not be made, since every page last listened.
  int view_restarts_ = 0;
  std::vector<std::chrono::steady_clock::time_point> browser_crashes_;  // within the last minute
  bool renew_waiting_ = false;  // a newer runtime is there, taken once no window shows
  std::optional<platform::Module> loader_;
  ComPtr<ICoreWebView2Environment> environment_;
  std::string user_data_folder_;
  std::uint64_t last_script_ = 0;

  std::unique_ptr<TrayDef> tray_;
  bool tray_added_ = false;
  bool tray_version4_ = false;  // the icon reports in NOTIFYICON_VERSION_4's terms
  bool tray_retry_pending_ = false;
  int tray_retries_ = 0;
  bool session_ending_ = false;
  bool browser_lost_in_session_end_ = false;
  std::vector<std::function<void()>> held_for_session_end_;
  ComPtr<IVirtualDesktopManager> desktops_;
  UINT taskbar_created_ = 0;
};

}  // namespace lw
