// The Windows desktop shell: Win32 windows hosting WebView2 views that show the page
// embedded in this module, served from memory on an https origin of our own.
//
// The WebView2 loader is loaded from the folder of this module only when the event loop
// starts, so that a start which merely hands its link over never maps it. One
// environment serves both windows; each window gets its view when the environment is
// ready, while the windows themselves exist (hidden) from the start. When the engine
// cannot be had the program hears of it once and everything else goes on.
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <windowsx.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/wide.h"
#include "shell/assets.h"
#include "shell/shell_core.h"
#include "shell/shell_probe.h"
#include "shell/windows/com_callbacks.h"
#include "shell/windows/win32_windows.h"
#include "url/url.h"

namespace lw {
namespace {

using platform::from_wide;
using platform::to_wide;
using wv2::callback;
using wv2::ComPtr;

// The page's origin. The name is reserved and never resolves, so a request that
// somehow escaped our handler would fail rather than reach the network.
constexpr const char* kOrigin = "https://app.linkward.invalid";
constexpr const wchar_t* kOriginFilter = L"https://app.linkward.invalid/*";

constexpr const wchar_t* kWindowClass = L"LinkwardWindow";
constexpr const wchar_t* kPopupClass = L"LinkwardPopup";  // windows without a frame, with a shadow
constexpr const wchar_t* kHostClass = L"LinkwardHost";    // posted work, timers, the tray

constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT kTrayCallback = WM_APP + 2;
constexpr UINT kTrayIconId = 1;

// How long run_script waits for a script's promise before giving up on it.
constexpr int kScriptPollMs = 20;
constexpr int kScriptTimeoutMs = 60000;

bool is_our_origin(const Url& url) {
  static const std::optional<Url> ours = parse_url(kOrigin);
  return url.scheme() == ours->scheme() && url.hostname() == ours->hostname() &&
         url.port_number() == ours->port_number();
}

bool is_our_origin(const std::string& uri) {
  std::optional<Url> url = parse_url(uri);
  return url && is_our_origin(*url);
}

// A string that WebView2 hands over and the caller frees.
std::string take_string(LPWSTR text) {
  if (!text) return {};
  std::string out = from_wide(text);
  CoTaskMemFree(text);
  return out;
}

std::string hresult_text(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    return platform::system_error_text(HRESULT_CODE(hr)) + ", HRESULT " + hex;
  }
  return std::string("HRESULT ") + hex;
}

// ": <the system's reason>", or nothing when the system gives none (Wine without a
// display fails window creation without one).
std::string last_error_suffix() {
  DWORD error = GetLastError();
  return error ? ": " + platform::system_error_text(static_cast<int>(error)) : std::string();
}

// The module this code is in, to find what lies beside it and to own its window classes.
HMODULE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

std::wstring module_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(this_module(), path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L".";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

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
  RECT bounds{};  // the view's, as last given to it
  // A window that draws while hidden is hidden by cloaking where the system can: shown
  // for its view, which goes on drawing, but kept off the screen.
  bool cloaking = false;
  bool cloaked = false;
  bool hiding = false;
};

Win32Window& win(ShellWindow& w) { return static_cast<Win32Window&>(w); }

class WebView2Shell final : public ShellCore, public ShellProbe {
 public:
  ~WebView2Shell() override;

  void post(std::function<void()> work) override;

  // ShellProbe
  void run_script(const std::string& label, const std::string& script,
                  std::function<void(Result<std::string>)> done) override;
  void snapshot(const std::string& label, const std::string& png_path,
                std::function<void(Status)> done) override;
  Status close(const std::string& label) override;
  Result<Rect> window_rect(const std::string& label) override;

 protected:
  Status native_open() override;
  Result<std::unique_ptr<ShellWindow>> native_make_window(const WindowDef& def, const std::string& script,
                                                          const std::string& token) override;
  void native_loop() override;
  void native_quit() override;
  void native_post_to_page(ShellWindow& w, const std::string& message_json) override;
  void native_reload(ShellWindow& w) override;
  void native_show(ShellWindow& w) override;
  void native_hide(ShellWindow& w) override;
  bool native_is_visible(ShellWindow& w) override;
  void native_focus(ShellWindow& w) override;
  void native_unminimize(ShellWindow& w) override;
  void native_set_always_on_top(ShellWindow& w, bool on) override;
  Status native_center(ShellWindow& w) override;
  Status native_set_size(ShellWindow& w, Size size, PixelUnit unit) override;
  Status native_set_position(ShellWindow& w, Point top_left, PixelUnit unit) override;
  void native_start_drag(ShellWindow& w) override;
  Result<Point> native_cursor_position() override;
  Result<std::vector<Monitor>> native_monitors() override;
  Status native_create_tray(TrayDef tray) override;
  void native_after(int ms, std::function<void()> work) override;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT window_message(Win32Window& w, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT host_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  Status register_classes();
  void run_posted();
  void run_timer(UINT_PTR id);
  Win32Window* mine(const std::string& label);

  // The web engine.
  void start_environment();
  void environment_made(std::uint64_t generation, HRESULT result, ICoreWebView2Environment* environment);
  void engine_failed(HRESULT hr, const std::string& what);
  void ensure_view(Win32Window& w);
  void create_view(Win32Window& w);
  void view_made(Win32Window& w, ICoreWebView2Controller* controller);
  void drop_view(Win32Window& w);
  void browser_gone(Win32Window& w);
  void fit_view(Win32Window& w);
  void set_view_visible(Win32Window& w);
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void poll_script(HWND hwnd, std::uint64_t id, int waited_ms, std::function<void(Result<std::string>)> done);

  // The tray icon.
  void add_tray_icon();
  void remove_tray_icon();
  void tray_message(UINT mouse_message);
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

  enum class Engine { none, starting, ready, failed };
  Engine engine_ = Engine::none;
  std::uint64_t environment_generation_ = 0;
  HMODULE loader_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  std::string user_data_folder_;
  std::uint64_t last_script_ = 0;

  std::unique_ptr<TrayDef> tray_;
  bool tray_added_ = false;
  UINT taskbar_created_ = 0;
};

WebView2Shell::~WebView2Shell() {
  for (const auto& sw : windows()) {
    Win32Window* w = &win(*sw);
    drop_view(*w);
    if (w->hwnd) {
      SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
      DestroyWindow(w->hwnd);
      w->hwnd = nullptr;
    }
  }
  environment_.Reset();
  remove_tray_icon();
  for (HWND hwnd : {post_hwnd_, tray_hwnd_}) {
    if (!hwnd) continue;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
  if (classes_registered_) {
    for (const wchar_t* name : {kWindowClass, kPopupClass, kHostClass}) UnregisterClassW(name, instance_);
  }
  if (icon_) DestroyIcon(icon_);
  if (small_icon_) DestroyIcon(small_icon_);
  if (com_initialized_) CoUninitialize();
}

Win32Window* WebView2Shell::mine(const std::string& label) {
  ShellWindow* w = find(label);
  return w ? &win(*w) : nullptr;
}

// --- Event loop -------------------------------------------------------------------------

void WebView2Shell::post(std::function<void()> work) {
  std::lock_guard lock(queue_mu_);
  queue_.push_back(std::move(work));
  // One wake-up message stands for everything queued until it is handled.
  if (post_hwnd_ && !wake_pending_) wake_pending_ = PostMessageW(post_hwnd_, kRunPosted, 0, 0);
}

void WebView2Shell::run_posted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(queue_mu_);
    work.swap(queue_);
    wake_pending_ = false;
  }
  for (auto& item : work) item();
}

void WebView2Shell::native_after(int ms, std::function<void()> work) {
  UINT_PTR id = ++last_timer_;
  if (!SetTimer(post_hwnd_, id, static_cast<UINT>(ms > 0 ? ms : 0), nullptr)) return;
  timers_.emplace(id, std::move(work));
}

void WebView2Shell::run_timer(UINT_PTR id) {
  KillTimer(post_hwnd_, id);
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  std::function<void()> work = std::move(found->second);
  timers_.erase(found);
  work();
}

void WebView2Shell::native_loop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The loop ends with the program: the icon leaves the notification area now rather
  // than when the user next points at it, and the views' processes end with their hosts.
  remove_tray_icon();
  for (const auto& w : windows()) drop_view(win(*w));
  environment_.Reset();
}

void WebView2Shell::native_quit() { PostQuitMessage(0); }

// --- Windows ----------------------------------------------------------------------------

Status WebView2Shell::register_classes() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = icon_;
  wc.hIconSm = small_icon_;
  wc.lpfnWndProc = &WebView2Shell::window_proc;
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc))
    return Error{"Could not register the window class: " + platform::last_error_text()};
  wc.style = CS_DROPSHADOW;
  wc.lpszClassName = kPopupClass;
  if (!RegisterClassExW(&wc))
    return Error{"Could not register the window class: " + platform::last_error_text()};
  wc.style = 0;
  wc.hIcon = wc.hIconSm = nullptr;
  wc.lpfnWndProc = &WebView2Shell::host_proc;
  wc.lpszClassName = kHostClass;
  if (!RegisterClassExW(&wc))
    return Error{"Could not register the window class: " + platform::last_error_text()};
  classes_registered_ = true;
  return {};
}

Status WebView2Shell::native_open() {
  win32::enable_per_monitor_dpi();
  // WebView2 runs its callbacks on a single-threaded apartment's thread: this one.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return Error{"COM could not be set up on the main thread: " + hresult_text(hr)};
  com_initialized_ = true;
  instance_ = this_module();
  icon_ = win32::load_app_icon(false);
  small_icon_ = win32::load_app_icon(true);
  if (Status registered = register_classes(); !registered.ok()) return registered;
  post_hwnd_ = CreateWindowExW(0, kHostClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, this);
  // Explorer's TaskbarCreated and the tray's callbacks reach top-level windows only.
  tray_hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kHostClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               instance_, this);
  if (!post_hwnd_ || !tray_hwnd_) return Error{"Could not create the shell's windows" + last_error_suffix()};
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  dark_ = win32::apps_use_dark_theme();
  {
    std::lock_guard lock(queue_mu_);
    if (!queue_.empty() && !wake_pending_) wake_pending_ = PostMessageW(post_hwnd_, kRunPosted, 0, 0);
  }
  // The engine starts once the loop runs: after every window exists and after setup.
  post([this] { start_environment(); });
  return {};
}

Result<std::unique_ptr<ShellWindow>> WebView2Shell::native_make_window(const WindowDef& def,
                                                                       const std::string& script,
                                                                       const std::string& token) {
  auto w = std::make_unique<Win32Window>();
  w->shell = this;
  w->def = def;
  w->token = token;
  w->style = win32::style_for(def);
  w->start_url = to_wide(std::string(kOrigin) + "/" + def.page);
  // WebView2 runs a document-creation script in every document of the view, whatever its
  // origin: the bridge goes into ours only.
  w->script = to_wide("if (location.origin === \"" + std::string(kOrigin) + "\") {\n" + script + "\n}\n");
  RECT r = win32::initial_rect(def, w->style);
  HWND hwnd = CreateWindowExW(w->style.ex_style, def.decorations ? kWindowClass : kPopupClass,
                              to_wide(def.title).c_str(), w->style.style, r.left, r.top, r.right - r.left,
                              r.bottom - r.top, nullptr, nullptr, instance_, w.get());
  if (!hwnd) return Error{"Could not create the window " + def.label + last_error_suffix()};
  win32::apply_title_bar_theme(hwnd, dark_);
  if (def.draws_while_hidden && win32::set_cloaked(hwnd, true)) {
    w->cloaking = true;
    w->cloaked = true;
    ShowWindow(hwnd, SW_SHOWNA);
  }
  if (engine_ == Engine::ready) create_view(*w);
  return std::unique_ptr<ShellWindow>(std::move(w));
}

LRESULT CALLBACK WebView2Shell::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* w = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    w->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
  }
  auto* w = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
  return w->shell->window_message(*w, msg, wp, lp);
}

LRESULT WebView2Shell::window_message(Win32Window& w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      // Never destroyed: the handler may keep the window, and a close only hides it.
      close_requested(w);
      return 0;
    case WM_ACTIVATE:
      focus_changed(w, LOWORD(wp) != WA_INACTIVE);
      break;
    case WM_SETFOCUS:
      if (w.controller) {
        w.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
      }
      break;
    case WM_SHOWWINDOW:
      // Sent before the window is visible: its page hears of it once it is.
      if (wp && !w.cloaked) {
        post([this, &w] {
          if (native_is_visible(w)) window_shown(w);
        });
      }
      break;
    case WM_SIZE:
      fit_view(w);
      set_view_visible(w);
      break;
    case WM_MOVE:
      if (w.controller) w.controller->NotifyParentWindowPositionChanged();
      break;
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new monitor.
      const RECT& r = *reinterpret_cast<const RECT*>(lp);
      SetWindowPos(w.hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO:
      if (w.def.min_size) {
        double scale = win32::window_scale(w.hwnd);
        SIZE min = win32::frame_size(w.style, static_cast<int>(std::lround(w.def.min_size->width * scale)),
                                     static_cast<int>(std::lround(w.def.min_size->height * scale)), scale);
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize = POINT{min.cx, min.cy};
        return 0;
      }
      break;
    case WM_SETTINGCHANGE:
      if (lp && std::wcscmp(reinterpret_cast<const wchar_t*>(lp), L"ImmersiveColorSet") == 0) {
        dark_ = win32::apps_use_dark_theme();
        win32::apply_title_bar_theme(w.hwnd, dark_);
        InvalidateRect(w.hwnd, nullptr, TRUE);
      }
      break;
    case WM_ERASEBKGND: {
      // What shows before the view has drawn, in the colours of the page's theme.
      RECT r;
      GetClientRect(w.hwnd, &r);
      HBRUSH brush = CreateSolidBrush(dark_ ? RGB(0x18, 0x18, 0x1b) : RGB(0xff, 0xff, 0xff));
      FillRect(reinterpret_cast<HDC>(wp), &r, brush);
      DeleteObject(brush);
      return 1;
    }
    default:
      break;
  }
  return DefWindowProcW(w.hwnd, msg, wp, lp);
}

LRESULT CALLBACK WebView2Shell::host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  }
  auto* shell = reinterpret_cast<WebView2Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!shell) return DefWindowProcW(hwnd, msg, wp, lp);
  return shell->host_message(hwnd, msg, wp, lp);
}

LRESULT WebView2Shell::host_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunPosted) {
    run_posted();
    return 0;
  }
  if (msg == WM_TIMER && hwnd == post_hwnd_) {
    run_timer(wp);
    return 0;
  }
  if (msg == kTrayCallback) {
    tray_message(LOWORD(lp));
    return 0;
  }
  // Explorer started again, with an empty notification area.
  if (taskbar_created_ && msg == taskbar_created_) {
    if (tray_) add_tray_icon();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void WebView2Shell::native_show(ShellWindow& sw) {
  Win32Window& w = win(sw);
  if (w.cloaking) {
    HWND order = (GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP;
    SetWindowPos(w.hwnd, order, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    if (w.cloaked) {
      win32::set_cloaked(w.hwnd, false);
      w.cloaked = false;
    }
    return;
  }
  ShowWindow(w.hwnd, SW_SHOW);
  set_view_visible(w);
}

void WebView2Shell::native_hide(ShellWindow& sw) {
  Win32Window& w = win(sw);
  if (!w.cloaking) {
    ShowWindow(w.hwnd, SW_HIDE);
    set_view_visible(w);
    return;
  }
  if (!w.cloaked) {
    win32::set_cloaked(w.hwnd, true);
    w.cloaked = true;
  }
  // A cloaked window keeps the activation and the keyboard: an active one gives them up
  // by hiding for a moment, and is shown again, cloaked, without taking them back.
  if (!w.hiding && GetForegroundWindow() == w.hwnd) {
    w.hiding = true;
    ShowWindow(w.hwnd, SW_HIDE);
    ShowWindow(w.hwnd, SW_SHOWNA);
    w.hiding = false;
  }
}

bool WebView2Shell::native_is_visible(ShellWindow& sw) {
  Win32Window& w = win(sw);
  return IsWindowVisible(w.hwnd) && !w.cloaked;
}

void WebView2Shell::native_focus(ShellWindow& sw) {
  Win32Window& w = win(sw);
  if (IsIconic(w.hwnd)) {
    ShowWindow(w.hwnd, SW_RESTORE);
  } else if (!native_is_visible(w)) {
    native_show(w);
  }
  if (!SetForegroundWindow(w.hwnd)) {
    // The system hands the foreground only to the process that had the last input
    // event: an input of no effect, a mouse move by nothing, makes this that process.
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &input, sizeof input);
    SetForegroundWindow(w.hwnd);
  }
  SetFocus(w.hwnd);
  if (w.controller) w.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2Shell::native_unminimize(ShellWindow& sw) {
  Win32Window& w = win(sw);
  if (IsIconic(w.hwnd)) ShowWindow(w.hwnd, SW_RESTORE);
}

void WebView2Shell::native_set_always_on_top(ShellWindow& sw, bool on) {
  SetWindowPos(win(sw).hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

Status WebView2Shell::native_center(ShellWindow& sw) {
  Win32Window& w = win(sw);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromWindow(w.hwnd, MONITOR_DEFAULTTONEAREST), &info)) {
    return Error{"No monitor to centre on"};
  }
  RECT r;
  if (!GetWindowRect(w.hwnd, &r)) return Error{platform::last_error_text()};
  const RECT& area = info.rcWork;
  int x = area.left + (area.right - area.left - (r.right - r.left)) / 2;
  int y = area.top + (area.bottom - area.top - (r.bottom - r.top)) / 2;
  if (!SetWindowPos(w.hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return Error{platform::last_error_text()};
  }
  return {};
}

// Sizes are of the content: the frame, if any, comes on top.
Status WebView2Shell::native_set_size(ShellWindow& sw, Size size, PixelUnit unit) {
  Win32Window& w = win(sw);
  double scale = win32::window_scale(w.hwnd);
  double factor = unit == PixelUnit::physical ? 1.0 : scale;
  int width = static_cast<int>(std::lround(size.width * factor));
  int height = static_cast<int>(std::lround(size.height * factor));
  if (width <= 0 || height <= 0) return Error{"A window needs a positive size"};
  SIZE frame = win32::frame_size(w.style, width, height, scale);
  if (!SetWindowPos(w.hwnd, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return Error{platform::last_error_text()};
  }
  return {};
}

Status WebView2Shell::native_set_position(ShellWindow& sw, Point top_left, PixelUnit unit) {
  Win32Window& w = win(sw);
  double factor = unit == PixelUnit::physical ? 1.0 : win32::window_scale(w.hwnd);
  int x = static_cast<int>(std::lround(top_left.x * factor));
  int y = static_cast<int>(std::lround(top_left.y * factor));
  if (!SetWindowPos(w.hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return Error{platform::last_error_text()};
  }
  return {};
}

void WebView2Shell::native_start_drag(ShellWindow& sw) {
  Win32Window& w = win(sw);
  // The move follows the pointer only while the primary button that started it is down.
  int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (!(GetAsyncKeyState(button) & 0x8000)) return;
  POINT at;
  if (!GetCursorPos(&at)) return;
  // The system's own move of a window by its caption, started once the page's message
  // has been answered rather than inside its handler.
  ReleaseCapture();
  PostMessageW(w.hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

Result<Point> WebView2Shell::native_cursor_position() {
  POINT at;
  if (!GetCursorPos(&at)) return Error{"Could not read the cursor position: " + platform::last_error_text()};
  return Point{static_cast<double>(at.x), static_cast<double>(at.y)};
}

Result<std::vector<Monitor>> WebView2Shell::native_monitors() { return win32::monitors(); }

// --- Web views --------------------------------------------------------------------------

void WebView2Shell::start_environment() {
  if (engine_ != Engine::none) return;
  std::wstring loader_path = module_folder() + L"\\WebView2Loader.dll";
  if (!loader_) loader_ = LoadLibraryW(loader_path.c_str());
  if (!loader_) {
    engine_ = Engine::failed;
    pages_unavailable({true, "The WebView2 loader " + from_wide(loader_path) +
                                 " could not be loaded: " + platform::last_error_text()});
    return;
  }
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) {
    engine_ = Engine::failed;
    pages_unavailable({false, from_wide(loader_path) + " has no CreateCoreWebView2EnvironmentWithOptions"});
    return;
  }
  if (app().data_folder.empty()) {
    engine_ = Engine::failed;
    pages_unavailable({false, "No folder was given for the web engine's data"});
    return;
  }
  user_data_folder_ = app().data_folder + "\\WebView2";
  engine_ = Engine::starting;
  std::uint64_t generation = ++environment_generation_;
  auto made = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this, generation](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        environment_made(generation, result, environment);
        return S_OK;
      });
  // Default options: the options object of the SDK needs WRL, which MinGW lacks.
  HRESULT hr = create(nullptr, to_wide(user_data_folder_).c_str(), nullptr, made.Get());
  if (FAILED(hr) && engine_ == Engine::starting && generation == environment_generation_) {
    engine_ = Engine::failed;
    engine_failed(hr, "The web engine could not be started");
  }
}

void WebView2Shell::environment_made(std::uint64_t generation, HRESULT result,
                                     ICoreWebView2Environment* environment) {
  if (generation != environment_generation_ || engine_ != Engine::starting) return;
  if (FAILED(result) || !environment) {
    engine_ = Engine::failed;
    engine_failed(FAILED(result) ? result : E_FAIL, "The web engine could not be started");
    return;
  }
  environment_ = environment;
  engine_ = Engine::ready;
  for (const auto& sw : windows()) {
    Win32Window& w = win(*sw);
    if (w.wants_view && !w.controller && !w.creating_view) create_view(w);
  }
}

void WebView2Shell::engine_failed(HRESULT hr, const std::string& what) {
  PagesUnavailable why;
  why.engine_missing = hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (why.engine_missing) {
    why.detail = "The WebView2 Runtime is not installed (" + hresult_text(hr) + ")";
  } else if (hr == E_ACCESSDENIED) {
    why.detail =
        what + ": its data folder " + user_data_folder_ + " cannot be written (" + hresult_text(hr) + ")";
  } else {
    why.detail = what + " with its data folder " + user_data_folder_ + ": " + hresult_text(hr);
  }
  pages_unavailable(why);
}

void WebView2Shell::ensure_view(Win32Window& w) {
  w.wants_view = true;
  if (engine_ == Engine::none) {
    start_environment();
  } else if (engine_ == Engine::ready && !w.controller && !w.creating_view) {
    create_view(w);
  }
}

void WebView2Shell::create_view(Win32Window& w) {
  w.creating_view = true;
  std::uint64_t generation = environment_generation_;
  auto made = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, &w, generation](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        w.creating_view = false;
        if (generation != environment_generation_) {
          // Made by an environment whose browser has gone since.
          if (controller) controller->Close();
          return S_OK;
        }
        if (FAILED(result) || !controller) {
          engine_failed(FAILED(result) ? result : E_FAIL,
                        "The view of window " + w.def.label + " could not be made");
          return S_OK;
        }
        view_made(w, controller);
        return S_OK;
      });
  HRESULT hr = environment_->CreateCoreWebView2Controller(w.hwnd, made.Get());
  if (FAILED(hr)) {
    w.creating_view = false;
    engine_failed(hr, "The view of window " + w.def.label + " could not be made");
  }
}

void WebView2Shell::view_made(Win32Window& w, ICoreWebView2Controller* controller) {
  w.controller = controller;
  w.environment = environment_generation_;
  if (FAILED(controller->get_CoreWebView2(&w.view)) || !w.view) {
    drop_view(w);
    engine_failed(E_FAIL, "The view of window " + w.def.label + " has no web view");
    return;
  }
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(w.view->get_Settings(&settings)) && settings) {
    settings->put_AreHostObjectsAllowed(FALSE);
#ifdef NDEBUG
    settings->put_AreDevToolsEnabled(FALSE);
#endif
  }
  EventRegistrationToken token;
  // The views only ever show the embedded page: a navigation anywhere else is refused.
  w.view->add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler>(
          [this, &w](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            if (is_our_origin(take_string(uri))) {
              page_loading(w);
            } else {
              args->put_Cancel(TRUE);
            }
            return S_OK;
          })
          .Get(),
      &token);
  // Handled without a window: none opens.
  w.view->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler>([](ICoreWebView2*,
                                                               ICoreWebView2NewWindowRequestedEventArgs* args)
                                                                -> HRESULT {
        args->put_Handled(TRUE);
        return S_OK;
      }).Get(),
      &token);
  w.view->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler>(
          [this, &w](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            LPWSTR source = nullptr;
            args->get_Source(&source);
            bool ours = is_our_origin(take_string(source));
            LPWSTR text = nullptr;
            // The bridge posts text; anything else reaches it as JSON, which it refuses.
            if (FAILED(args->TryGetWebMessageAsString(&text))) args->get_WebMessageAsJson(&text);
            page_message(w, take_string(text), ours);
            return S_OK;
          })
          .Get(),
      &token);
  w.view->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); })
          .Get(),
      &token);
  w.view->AddWebResourceRequestedFilter(kOriginFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  w.view->add_ProcessFailed(
      callback<ICoreWebView2ProcessFailedEventHandler>([this, &w](ICoreWebView2*,
                                                                  ICoreWebView2ProcessFailedEventArgs* args)
                                                           -> HRESULT {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        args->get_ProcessFailedKind(&kind);
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
          page_process_gone(w);
        } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
          browser_gone(w);
        }
        return S_OK;
      }).Get(),
      &token);
  fit_view(w);
  set_view_visible(w);
  // The page is loaded once the bridge is in place for its first document.
  ICoreWebView2* view = w.view.Get();
  w.view->AddScriptToExecuteOnDocumentCreated(
      w.script.c_str(),
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([this, &w, view](
                                                                                     HRESULT result,
                                                                                     LPCWSTR) -> HRESULT {
        if (w.view.Get() != view) return S_OK;
        if (FAILED(result)) {
          engine_failed(result, "The page of window " + w.def.label + " could not be prepared");
          return S_OK;
        }
        w.view->Navigate(w.start_url.c_str());
        return S_OK;
      }).Get());
}

void WebView2Shell::drop_view(Win32Window& w) {
  w.wants_view = false;
  if (w.controller) w.controller->Close();
  w.view.Reset();
  w.controller.Reset();
  w.bounds = RECT{};
}

// The browser process ended, and every view of its environment with it: the environment
// is made anew, and the page loaded again in a new view as after a page process's end.
void WebView2Shell::browser_gone(Win32Window& w) {
  std::uint64_t generation = w.environment;
  drop_view(w);
  if (generation == environment_generation_ && engine_ == Engine::ready) {
    environment_.Reset();
    engine_ = Engine::none;
  }
  page_process_gone(w);
}

void WebView2Shell::native_reload(ShellWindow& sw) {
  Win32Window& w = win(sw);
  if (w.view) {
    w.view->Navigate(w.start_url.c_str());
  } else {
    ensure_view(w);
  }
}

void WebView2Shell::native_post_to_page(ShellWindow& sw, const std::string& message_json) {
  Win32Window& w = win(sw);
  if (w.view) w.view->PostWebMessageAsJson(to_wide(message_json).c_str());
}

void WebView2Shell::fit_view(Win32Window& w) {
  if (!w.controller) return;
  RECT r;
  GetClientRect(w.hwnd, &r);
  bool resized = r.right - r.left != w.bounds.right - w.bounds.left ||
                 r.bottom - r.top != w.bounds.bottom - w.bounds.top;
  w.bounds = r;
  w.controller->put_Bounds(r);
  // The page lays itself out anew, which the core must know of when it waits for a frame.
  if (resized) page_resized(w);
}

// A view draws only while its window is on the screen, except one that draws while
// its window is hidden.
void WebView2Shell::set_view_visible(Win32Window& w) {
  if (!w.controller) return;
  bool on = w.def.draws_while_hidden || (IsWindowVisible(w.hwnd) && !IsIconic(w.hwnd));
  w.controller->put_IsVisible(on ? TRUE : FALSE);
}

// The embedded page's files, by the path of the parsed URL: GET and HEAD only.
HRESULT WebView2Shell::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request)) || !request || !environment_) return S_OK;
  LPWSTR uri_text = nullptr;
  LPWSTR method_text = nullptr;
  request->get_Uri(&uri_text);
  request->get_Method(&method_text);
  std::string uri = take_string(uri_text);
  std::string method = take_string(method_text);
  std::optional<Url> url = parse_url(uri);
  if (!url || !is_our_origin(*url)) return S_OK;

  static constexpr std::string_view kNotFound = "Not found";
  static constexpr std::string_view kNotAllowed = "Method not allowed";
  int status = 200;
  const wchar_t* reason = L"OK";
  std::string_view body;
  std::string headers;
  const EmbeddedFile* file = nullptr;
  if (method != "GET" && method != "HEAD") {
    status = 405;
    reason = L"Method Not Allowed";
    body = kNotAllowed;
    headers = "Allow: GET, HEAD\r\nContent-Type: text/plain; charset=utf-8";
  } else if ((file = find_embedded_file(url->pathname()))) {
    body = std::string_view(file->begin, static_cast<std::size_t>(file->end - file->begin));
    headers = "Content-Type: " + std::string(mime_type_for(file->path));
  } else {
    status = 404;
    reason = L"Not Found";
    body = kNotFound;
    headers = "Content-Type: text/plain; charset=utf-8";
  }
  ComPtr<IStream> stream;
  if (method != "HEAD") {
    stream.Attach(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT hr = environment_->CreateWebResourceResponse(stream.Get(), status, reason, to_wide(headers).c_str(),
                                                       &response);
  if (SUCCEEDED(hr) && response) args->put_Response(response.Get());
  return S_OK;
}

// --- Tray -------------------------------------------------------------------------------

Status WebView2Shell::native_create_tray(TrayDef tray) {
  tray_ = std::make_unique<TrayDef>(std::move(tray));
  // Explorer may not be up yet (a start at log-on): the icon then comes with its
  // TaskbarCreated, as it does after Explorer restarts.
  add_tray_icon();
  return {};
}

void WebView2Shell::add_tray_icon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_hwnd_;
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = kTrayCallback;
  if (tray_->use_app_icon && small_icon_) {
    data.uFlags |= NIF_ICON;
    data.hIcon = small_icon_;
  }
  std::wstring tip = to_wide(tray_->tooltip).substr(0, std::size(data.szTip) - 1);
  std::wmemcpy(data.szTip, tip.c_str(), tip.size() + 1);
  tray_added_ = Shell_NotifyIconW(NIM_ADD, &data);
}

void WebView2Shell::remove_tray_icon() {
  if (!tray_added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray_hwnd_;
  data.uID = kTrayIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  tray_added_ = false;
}

void WebView2Shell::tray_message(UINT mouse_message) {
  if (!tray_) return;
  DWORD at = GetMessagePos();
  POINT point{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  TrayEvent event;
  event.id = tray_->id;
  event.position = Point{static_cast<double>(point.x), static_cast<double>(point.y)};
  auto click = [&event](TrayEventKind kind, MouseButton button, ButtonState state) {
    event.kind = kind;
    event.button = button;
    event.state = state;
  };
  switch (mouse_message) {
    // clang-format off
    case WM_LBUTTONDOWN:   click(TrayEventKind::click, MouseButton::left, ButtonState::down); break;
    case WM_LBUTTONUP:     click(TrayEventKind::click, MouseButton::left, ButtonState::up); break;
    case WM_LBUTTONDBLCLK: click(TrayEventKind::double_click, MouseButton::left, ButtonState::down); break;
    case WM_RBUTTONDOWN:   click(TrayEventKind::click, MouseButton::right, ButtonState::down); break;
    case WM_RBUTTONUP:     click(TrayEventKind::click, MouseButton::right, ButtonState::up); break;
    case WM_RBUTTONDBLCLK: click(TrayEventKind::double_click, MouseButton::right, ButtonState::down); break;
    case WM_MBUTTONDOWN:   click(TrayEventKind::click, MouseButton::middle, ButtonState::down); break;
    case WM_MBUTTONUP:     click(TrayEventKind::click, MouseButton::middle, ButtonState::up); break;
    case WM_MBUTTONDBLCLK: click(TrayEventKind::double_click, MouseButton::middle, ButtonState::down); break;
    case WM_MOUSEMOVE:     event.kind = TrayEventKind::move; break;
    default: return;
      // clang-format on
  }
  if (tray_->on_event) tray_->on_event(*this, event);
  if (mouse_message == WM_RBUTTONUP) open_tray_menu(point);
}

void WebView2Shell::open_tray_menu(POINT at) {
  if (!tray_ || tray_->menu.empty()) return;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (std::size_t i = 0; i < tray_->menu.size(); ++i) {
    // A label is plain text: "&" would otherwise mark the item's access key.
    std::wstring label = to_wide(tray_->menu[i].label);
    for (std::size_t p = label.find(L'&'); p != std::wstring::npos; p = label.find(L'&', p + 2)) {
      label.insert(p, 1, L'&');
    }
    AppendMenuW(menu, MF_STRING, i + 1, label.c_str());
  }
  // The menu closes when the user clicks elsewhere only if its window is in front, and
  // the message after it lets the next opening work the same way.
  SetForegroundWindow(tray_hwnd_);
  UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  UINT chosen = static_cast<UINT>(
      TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, at.x,
                       at.y, tray_hwnd_, nullptr));
  PostMessageW(tray_hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen == 0 || chosen > tray_->menu.size() || !tray_->on_menu) return;
  std::string id = tray_->menu[chosen - 1].id;
  tray_->on_menu(*this, id);
}

// --- Probe ------------------------------------------------------------------------------

// ExecuteScript hands back the value of a script as JSON but does not wait for a
// promise, so the script's async body stores its outcome in the page and later calls
// read it back. Hence: values must survive JSON.stringify (undefined reads as null), the
// script runs in the top document only, and a page that reloads before the promise
// settles loses the outcome, which then ends in a time-out.
void WebView2Shell::run_script(const std::string& label, const std::string& script,
                               std::function<void(Result<std::string>)> done) {
  Win32Window* w = mine(label);
  if (!w) return done(Error{"No window labelled " + label});
  if (!w->view) return done(Error{"The window " + label + " has no web view"});
  std::uint64_t id = ++last_script_;
  std::string slot = "window.__lwProbe[" + std::to_string(id) + "]";
  std::string start =
      "(() => { window.__lwProbe = window.__lwProbe || {}; (async () => {\n" + script +
      "\n})().then((value) => { " + slot +
      " = {ok: true, value: JSON.stringify(value === undefined ? null : value)}; }, (error) => { " + slot +
      " = {ok: false, error: String(error?.message ?? error)}; }); return {pending: " + std::to_string(id) +
      "}; })()";
  HWND hwnd = w->hwnd;
  w->view->ExecuteScript(
      to_wide(start).c_str(),
      callback<ICoreWebView2ExecuteScriptCompletedHandler>([this, hwnd, id, done = std::move(done)](
                                                               HRESULT result,
                                                               LPCWSTR json) mutable -> HRESULT {
        if (FAILED(result)) {
          done(Error{"The script could not run: " + hresult_text(result)});
          return S_OK;
        }
        std::string value = from_wide(json ? json : L"null");
        nlohmann::json started = nlohmann::json::parse(value, nullptr, false);
        if (started.is_object() && started.value("pending", std::uint64_t{0}) == id) {
          poll_script(hwnd, id, 0, std::move(done));
        } else {
          // An engine that did not run the script as a script (a stand-in): its answer as it is.
          done(value);
        }
        return S_OK;
      }).Get());
}

void WebView2Shell::poll_script(HWND hwnd, std::uint64_t id, int waited_ms,
                                std::function<void(Result<std::string>)> done) {
  Win32Window* w = nullptr;
  for (const auto& candidate : windows()) {
    if (win(*candidate).hwnd == hwnd) w = &win(*candidate);
  }
  if (!w || !w->view) return done(Error{"The window's web view has gone"});
  if (waited_ms > kScriptTimeoutMs) return done(Error{"The script did not settle in time"});
  std::string slot = "window.__lwProbe?.[" + std::to_string(id) + "]";
  std::string read =
      "(() => { const outcome = " + slot + " ?? null; if (outcome) delete " + slot + "; return outcome; })()";
  w->view->ExecuteScript(
      to_wide(read).c_str(),
      callback<ICoreWebView2ExecuteScriptCompletedHandler>([this, hwnd, id, waited_ms,
                                                            done = std::move(done)](
                                                               HRESULT result,
                                                               LPCWSTR json) mutable -> HRESULT {
        if (FAILED(result)) {
          done(Error{"The script's outcome could not be read: " + hresult_text(result)});
          return S_OK;
        }
        nlohmann::json outcome = nlohmann::json::parse(from_wide(json ? json : L"null"), nullptr, false);
        if (outcome.is_object() && outcome.value("ok", false)) {
          done(outcome.value("value", std::string("null")));
        } else if (outcome.is_object()) {
          done(Error{outcome.value("error", std::string("The script failed"))});
        } else {
          native_after(kScriptPollMs, [this, hwnd, id, waited_ms, done = std::move(done)]() mutable {
            poll_script(hwnd, id, waited_ms + kScriptPollMs, std::move(done));
          });
        }
        return S_OK;
      }).Get());
}

void WebView2Shell::snapshot(const std::string&, const std::string&, std::function<void(Status)> done) {
  done(Error{"not supported on this shell"});
}

// The close button's own message, which the window's handler may refuse.
Status WebView2Shell::close(const std::string& label) {
  return request(label, [](ShellWindow& w) -> Status {
    SendMessageW(win(w).hwnd, WM_CLOSE, 0, 0);
    return {};
  });
}

Result<Rect> WebView2Shell::window_rect(const std::string& label) {
  return query<Rect>([this, label]() -> Result<Rect> {
    Win32Window* w = mine(label);
    if (!w) return Error{"No window labelled " + label};
    RECT r;
    POINT origin{0, 0};
    if (!GetClientRect(w->hwnd, &r) || !ClientToScreen(w->hwnd, &origin)) {
      return Error{platform::last_error_text()};
    }
    return Rect{origin.x, origin.y, static_cast<std::uint32_t>(r.right - r.left),
                static_cast<std::uint32_t>(r.bottom - r.top)};
  });
}

}  // namespace
}  // namespace lw

extern "C" __declspec(dllexport) lw::Shell* lw_shell_create() { return new lw::WebView2Shell(); }

extern "C" __declspec(dllexport) lw::ShellProbe* lw_shell_probe(lw::Shell* shell) {
  return dynamic_cast<lw::WebView2Shell*>(shell);
}
