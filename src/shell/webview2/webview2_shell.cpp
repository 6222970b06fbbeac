#include "shell/webview2/webview2_shell.h"

#include <shellapi.h>
#include <windowsx.h>

#include <utility>

#include <cmath>
#include <cstdio>
#include <cwchar>

#include "platform/platform.h"
#include "platform/windows/module_windows.h"
#include "platform/windows/wide.h"
#include "shell/guarded.h"

namespace lw {

using platform::from_wide;
using platform::to_wide;

namespace {

// ": <the system's reason>", or nothing when the system gives none (Wine without a
// display fails window creation without one).
std::string last_error_suffix() {
  DWORD error = GetLastError();
  return error ? ": " + platform::system_error_text(static_cast<int>(error)) : std::string();
}

}  // namespace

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

WebView2Shell::WebView2Shell()
    : ShellCore(PageOrigin(kWebView2PageOrigin), webview2_channel(), PixelUnit::kPhysical,
                WebEngine{"the Microsoft Edge WebView2 Runtime",
                          "https://developer.microsoft.com/microsoft-edge/webview2/", true}) {}

WebView2Shell::~WebView2Shell() {
  for (const auto& sw : windows()) {
    Win32Window* w = &window_of(*sw);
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
  desktops_.Reset();
  if (com_initialized_) CoUninitialize();
}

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
  for (auto& item : work) guarded("finish work posted to the main thread", item);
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
  guarded("finish work timed on the main thread", work);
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
  for (const auto& w : windows()) drop_view(window_of(*w));
  environment_.Reset();
}

void WebView2Shell::native_quit() { PostQuitMessage(0); }
Status WebView2Shell::register_classes() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = icon_;
  wc.hIconSm = small_icon_;
  wc.lpfnWndProc = &WebView2Shell::window_proc;
  // No CS_DROPSHADOW on the popups: its shadow is a window of the system's own, which stays
  // on the screen while the picker is cloaked.
  WNDCLASSEXW host = wc;
  host.hIcon = host.hIconSm = nullptr;
  host.lpfnWndProc = &WebView2Shell::host_proc;
  for (auto [name, base] : {std::pair{kWindowClass, &wc}, {kPopupClass, &wc}, {kHostClass, &host}}) {
    WNDCLASSEXW c = *base;
    c.lpszClassName = name;
    if (!RegisterClassExW(&c))
      return Error{"Could not register the window class: " + platform::last_error_text()};
  }
  classes_registered_ = true;
  return {};
}

Status WebView2Shell::native_open() {
  win32::enable_per_monitor_dpi();
  // WebView2 runs its callbacks on a single-threaded apartment's thread: this one.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return Error{"COM could not be set up on the main thread: " + hresult_text(hr)};
  com_initialized_ = true;
  // This module, which owns its window classes.
  instance_ = platform::module_containing(reinterpret_cast<const void*>(&lw_shell_create));
  icon_ = win32::load_app_icon(false);
  small_icon_ = win32::load_app_icon(true);
  if (Status registered = register_classes(); !registered.ok()) return registered;
  HWND post_hwnd = CreateWindowExW(0, kHostClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, this);
  {
    // post() reads it from any thread, under the lock; work queued before it existed is woken now.
    std::lock_guard lock(queue_mu_);
    post_hwnd_ = post_hwnd;
    if (post_hwnd_ && !queue_.empty() && !wake_pending_) {
      wake_pending_ = PostMessageW(post_hwnd_, kRunPosted, 0, 0);
    }
  }
  // Explorer's TaskbarCreated and the tray's callbacks reach top-level windows only.
  tray_hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kHostClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               instance_, this);
  if (!post_hwnd_ || !tray_hwnd_) return Error{"Could not create the shell's windows" + last_error_suffix()};
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  make_desktop_manager();
  dark_ = win32::apps_use_dark_theme();
  // Not after a crash or a hang: a program that keeps failing is not brought back. Nor
  // after the system's own restart, which starts it from its autostart entry: started twice,
  // the second start would show main.
  if (!app().restart_arguments.empty()) {
    RegisterApplicationRestart(to_wide(app().restart_arguments).c_str(),
                               RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
  }
  // The engine starts once the loop runs: after every window exists and after setup.
  post([this] { start_environment(); });
  return {};
}

Result<std::unique_ptr<ShellWindow>> WebView2Shell::native_make_window(const WindowDef& def,
                                                                       const std::string& script) {
  auto w = std::make_unique<Win32Window>();
  w->shell = this;
  w->def = def;
  w->style = win32::style_for(def);
  w->start_url = to_wide(origin().url_of(def.page));
  // WebView2 runs a document-creation script in every document of the view, whatever its
  // origin: the bridge script keeps to ours itself.
  w->script = to_wide(script);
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
  if (engine_ == Engine::kReady) create_view(*w);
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
  // Handled, as far as the system is concerned, when the program's handler threw: a close
  // it threw on keeps the window.
  LRESULT result = 0;
  guarded("handle a window message", [&] { result = w->shell->window_message(*w, msg, wp, lp); });
  return result;
}

LRESULT WebView2Shell::window_message(Win32Window& w, UINT msg, WPARAM wp, LPARAM lp) {
  if (LRESULT result = 0; session_message(msg, wp, result)) return result;
  switch (msg) {
    case WM_CLOSE:
      // Never destroyed: the handler may keep the window, and a close only hides it.
      on_close_requested(w);
      return 0;
    case WM_ACTIVATE:
      on_focus_changed(w, LOWORD(wp) != WA_INACTIVE);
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
          if (native_is_visible(w)) on_window_shown(w);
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
        set_background(w);
        InvalidateRect(w.hwnd, nullptr, TRUE);
      }
      break;
    case WM_ERASEBKGND: {
      // What shows before the view has drawn, in the colours of the page's theme.
      RECT r;
      GetClientRect(w.hwnd, &r);
      HBRUSH brush = CreateSolidBrush(win32::theme_background(dark_));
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
  LRESULT result = 0;
  guarded("handle a message of the tray or the main thread",
          [&] { result = shell->host_message(hwnd, msg, wp, lp); });
  return result;
}

LRESULT WebView2Shell::host_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (LRESULT result = 0; session_message(msg, wp, result)) return result;
  if (msg == kRunPosted) {
    run_posted();
    return 0;
  }
  if (msg == WM_TIMER && hwnd == post_hwnd_) {
    run_timer(wp);
    return 0;
  }
  if (msg == kTrayCallback) {
    tray_message(wp, lp);
    return 0;
  }
  // Explorer started again, with an empty notification area, and a new desktop manager.
  if (taskbar_created_ && msg == taskbar_created_) {
    if (tray_) {
      tray_gone();
      tray_retries_ = 0;
      add_tray_icon();
    }
    make_desktop_manager();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Windows 10 and later; without it every window is on the one desktop there is. It is
// served by Explorer, and goes when Explorer does.
void WebView2Shell::make_desktop_manager() {
  desktops_.Reset();
  CoCreateInstance(CLSID_VirtualDesktopManager, nullptr, CLSCTX_ALL, IID_IVirtualDesktopManager,
                   reinterpret_cast<void**>(desktops_.GetAddressOf()));
}

// A window shown all along, cloaked, stays on the desktop it was first shown on, while the
// user may be on another: hidden and shown again, still cloaked, it is on the user's.
void WebView2Shell::bring_to_current_desktop(Win32Window& w) {
  BOOL here = TRUE;
  HRESULT hr = desktops_ ? desktops_->IsWindowOnCurrentVirtualDesktop(w.hwnd, &here) : S_OK;
  if (FAILED(hr)) {
    // Its Explorer may have gone and come back: a new manager is asked once.
    make_desktop_manager();
    if (!desktops_ || FAILED(desktops_->IsWindowOnCurrentVirtualDesktop(w.hwnd, &here))) return;
  }
  if (here) return;
  ShowWindow(w.hwnd, SW_HIDE);
  ShowWindow(w.hwnd, SW_SHOWNA);
}

void WebView2Shell::native_show(ShellWindow& sw) {
  Win32Window& w = window_of(sw);
  if (held_for_view(w, false)) return;
  if (w.cloaking) {
    if (w.cloaked) bring_to_current_desktop(w);
    HWND order = (GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP;
    SetWindowPos(w.hwnd, order, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    if (w.cloaked) {
      win32::set_cloaked(w.hwnd, false);
      w.cloaked = false;
    }
    view_shown(w);
    return;
  }
  ShowWindow(w.hwnd, SW_SHOW);
  if (!w.shown_before) {
    w.shown_before = true;
    // Windows gives the first show of a captioned window the show state of its
    // launcher's STARTUPINFO instead (a program that starts its children minimized or
    // hidden): whatever that made of it, the window comes up restored.
    if (!IsWindowVisible(w.hwnd) || IsIconic(w.hwnd) || IsZoomed(w.hwnd)) ShowWindow(w.hwnd, SW_RESTORE);
  }
  view_shown(w);
}

void WebView2Shell::native_hide(ShellWindow& sw) {
  Win32Window& w = window_of(sw);
  w.show_with_view = w.focus_with_view = false;
  if (!w.cloaking) {
    ShowWindow(w.hwnd, SW_HIDE);
    set_view_visible(w);
    // Not in the call that hid it, which may be a handler of a view to be closed.
    if (renew_waiting_) post([this] { renew_if_hidden(); });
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
  if (renew_waiting_) post([this] { renew_if_hidden(); });
}

bool WebView2Shell::native_is_visible(ShellWindow& sw) {
  Win32Window& w = window_of(sw);
  return IsWindowVisible(w.hwnd) && !w.cloaked;
}

void WebView2Shell::native_focus(ShellWindow& sw) {
  Win32Window& w = window_of(sw);
  if (held_for_view(w, true)) return;
  if (IsIconic(w.hwnd)) {
    ShowWindow(w.hwnd, SW_RESTORE);
    view_shown(w);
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
  Win32Window& w = window_of(sw);
  if (!IsIconic(w.hwnd)) return;
  ShowWindow(w.hwnd, SW_RESTORE);
  view_shown(w);
}

// Any top-level window of the process hears of it; true when msg was one of its messages.
bool WebView2Shell::session_message(UINT msg, WPARAM wp, LRESULT& result) {
  if (msg == WM_QUERYENDSESSION) {
    session_ending_ = true;
    result = TRUE;
    return true;
  }
  if (msg == WM_ENDSESSION) {
    // The process may go on after the session's end (a close by the Restart Manager):
    // everything is stored as it changes, so the program ends now, as on Quit, once the
    // loop has ended. The system may end the process as soon as this returns, before that:
    // the icon leaves the notification area at once.
    if (wp) {
      remove_tray_icon();
      ShellCore::exit(0);
    } else {
      session_end_cancelled();
    }
    result = 0;
    return true;
  }
  return false;
}

// What ended with the session starts again as after any crash.
void WebView2Shell::session_end_cancelled() {
  if (!session_ending_) return;
  session_ending_ = false;
  for (auto& work : std::exchange(held_for_session_end_, {})) work();
  bool browser_lost = std::exchange(browser_lost_in_session_end_, false);
  for (const auto& sw : windows()) {
    Win32Window& w = window_of(*sw);
    if (!std::exchange(w.lost_in_session_end, false) || browser_lost) continue;
    on_page_process_gone(w);
  }
  if (browser_lost) engine_lost(true);
  renew_if_hidden();
}

void WebView2Shell::native_set_always_on_top(ShellWindow& sw, bool on) {
  SetWindowPos(window_of(sw).hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

double WebView2Shell::native_scale(ShellWindow& w) { return win32::window_scale(window_of(w).hwnd); }

// Sizes are of the content: the frame, if any, comes on top.
Status WebView2Shell::native_set_size(ShellWindow& sw, int width, int height) {
  Win32Window& w = window_of(sw);
  SIZE frame = win32::frame_size(w.style, width, height, native_scale(w));
  if (!SetWindowPos(w.hwnd, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return Error{platform::last_error_text()};
  }
  return {};
}

Status WebView2Shell::native_set_position(ShellWindow& w, int x, int y) {
  if (!SetWindowPos(window_of(w).hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return Error{platform::last_error_text()};
  }
  return {};
}

Result<Rect> WebView2Shell::native_frame_rect(ShellWindow& w) {
  RECT r;
  if (!GetWindowRect(window_of(w).hwnd, &r)) return Error{platform::last_error_text()};
  return Rect{r.left, r.top, static_cast<std::uint32_t>(r.right - r.left),
              static_cast<std::uint32_t>(r.bottom - r.top)};
}

void WebView2Shell::native_start_drag(ShellWindow& sw) {
  Win32Window& w = window_of(sw);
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

}  // namespace lw

LW_SHELL_MODULE(lw::WebView2Shell)
