#include "shell/webview2/webview2_shell.h"

#include <shlwapi.h>

#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/module.h"
#include "platform/platform.h"
#include "base/report.h"
#include "platform/windows/wide.h"
#include "shell/assets.h"
#include "shell/webview2/environment_options.h"

namespace lw {

using platform::from_wide;
using platform::to_wide;
using wv2::callback;
using wv2::ComPtr;

namespace {

// The browser's features an application's window has no use for, where the runtime has
// no setting for them: the menu over selected text (in pages and PDFs), and SmartScreen's
// check of the page, which is ours.
constexpr const wchar_t* kBrowserArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// The interface I of an object, when the runtime offers it; null when it does not.
template <class I>
ComPtr<I> offered(IUnknown* object, const IID& iid) {
  ComPtr<I> out;
  if (object) object->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// What a release build turns off in a view: it is an application's window, not a
// browser's tab. Each setting only where the runtime has it. The page's own keys stay:
// the runtime turns off the keys of browser features alone (reload, print, find, zoom,
// history) and hands every key to the page first.
void make_app_view(ICoreWebView2Settings* settings) {
  settings->put_AreHostObjectsAllowed(FALSE);
#ifdef NDEBUG
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  if (auto s = offered<ICoreWebView2Settings3>(settings, IID_ICoreWebView2Settings3)) {
    s->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  if (auto s = offered<ICoreWebView2Settings4>(settings, IID_ICoreWebView2Settings4)) {
    s->put_IsGeneralAutofillEnabled(FALSE);
    s->put_IsPasswordAutosaveEnabled(FALSE);
  }
  if (auto s = offered<ICoreWebView2Settings5>(settings, IID_ICoreWebView2Settings5)) {
    s->put_IsPinchZoomEnabled(FALSE);
  }
  if (auto s = offered<ICoreWebView2Settings6>(settings, IID_ICoreWebView2Settings6)) {
    s->put_IsSwipeNavigationEnabled(FALSE);
  }
  if (auto s = offered<ICoreWebView2Settings8>(settings, IID_ICoreWebView2Settings8)) {
    s->put_IsReputationCheckingRequired(FALSE);
  }
#endif
}

// The wait before each new try of a creation that failed. Creation fails for a while when
// the processes of an earlier instance (quit a moment ago, crashed, or updated) still hold
// the user data folder: the tries go on for thirteen seconds, each wait longer than the
// one before.
constexpr int kRetryDelaysMs[] = {100, 200, 400, 800, 1600, 2500, 2500, 2500, 2500};
constexpr int kRetries = static_cast<int>(std::size(kRetryDelaysMs));

// How long a new environment waits for the old one's processes to say they are gone,
// where the runtime cannot say (before ICoreWebView2Environment5) or does not.
constexpr int kBrowserExitWaitMs = 3000;

// Not installed, or uninstalled: no wait brings it back.
bool engine_missing(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
}

}  // namespace

int WebView2Shell::retry_delay_ms(int retry) const {
  return engine_retry_ms().value_or(kRetryDelaysMs[retry]);
}

void WebView2Shell::start_environment() {
  if (engine_ != Engine::kNone) return;
  if (!loader_) {
    // Installed beside this module, never looked for on the system's search path.
    Result<platform::Module> loader = platform::load_module(
        platform::module_folder(reinterpret_cast<const void*>(&lw_shell_create)) + "\\WebView2Loader.dll");
    if (!loader) {
      engine_ = Engine::kFailed;
      on_pages_unavailable({true, loader.error()});
      return;
    }
    loader_ = std::move(*loader);
  }
  Result<void*> entry = platform::module_symbol(*loader_, "CreateCoreWebView2EnvironmentWithOptions");
  if (!entry) {
    engine_ = Engine::kFailed;
    on_pages_unavailable({false, entry.error()});
    return;
  }
  if (app().data_folder.empty()) {
    engine_ = Engine::kFailed;
    on_pages_unavailable({false, "No folder was given for the web engine's data"});
    return;
  }
  user_data_folder_ = app().data_folder + "\\WebView2";
  environment_retries_ = 0;
  create_environment();
}

void WebView2Shell::create_environment() {
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      *platform::module_symbol(*loader_, "CreateCoreWebView2EnvironmentWithOptions"));
  engine_ = Engine::kStarting;
  std::uint64_t generation = ++environment_generation_;
  auto made = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this, generation](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        environment_made(generation, result, environment);
        return S_OK;
      });
  ComPtr<ICoreWebView2EnvironmentOptions> options =
      wv2::EnvironmentOptions::make(kBrowserArguments, L"" LW_WEBVIEW2_TARGET_VERSION);
  HRESULT hr = create(nullptr, to_wide(user_data_folder_).c_str(), options.Get(), made.Get());
  if (FAILED(hr) && engine_ == Engine::kStarting && generation == environment_generation_) {
    environment_failed(hr);
  }
}

void WebView2Shell::environment_made(std::uint64_t generation, HRESULT result,
                                     ICoreWebView2Environment* environment) {
  if (generation != environment_generation_ || engine_ != Engine::kStarting) return;
  if (FAILED(result) || !environment) {
    environment_failed(FAILED(result) ? result : E_FAIL);
    return;
  }
  environment_ = environment;
  engine_ = Engine::kReady;
  watch_environment(generation);
  for (const auto& sw : windows()) {
    Win32Window& w = window_of(*sw);
    w.view_retries = 0;
    if (w.wants_view && !w.controller && !w.creating_view) create_view(w);
  }
}

// Only when the tries are spent is the failure the program's to hear of.
void WebView2Shell::environment_failed(HRESULT hr) {
  if (!engine_missing(hr) && environment_retries_ < kRetries) {
    engine_ = Engine::kRetrying;
    std::uint64_t generation = environment_generation_;
    native_after(retry_delay_ms(environment_retries_++), [this, generation] {
      if (engine_ == Engine::kRetrying && generation == environment_generation_) create_environment();
    });
    return;
  }
  engine_ = Engine::kFailed;
  engine_failed(hr, "The web engine could not be started");
}

// The environment tells when its processes are gone, and when a newer runtime is there.
// Both are handled out of the runtime's call, as posted work.
void WebView2Shell::watch_environment(std::uint64_t generation) {
  EventRegistrationToken token;
  environment_->add_NewBrowserVersionAvailable(
      callback<ICoreWebView2NewBrowserVersionAvailableEventHandler>([this, generation](
                                                                        ICoreWebView2Environment*,
                                                                        IUnknown*) -> HRESULT {
        post([this, generation] {
          if (generation != environment_generation_) return;
          renew_waiting_ = true;
          renew_if_hidden();
        });
        return S_OK;
      }).Get(),
      &token);
  ComPtr<ICoreWebView2Environment5> environment5;
  if (FAILED(environment_->QueryInterface(IID_ICoreWebView2Environment5, &environment5)) || !environment5)
    return;
  environment5->add_BrowserProcessExited(
      callback<ICoreWebView2BrowserProcessExitedEventHandler>([this, generation](
                                                                  ICoreWebView2Environment*,
                                                                  ICoreWebView2BrowserProcessExitedEventArgs*)
                                                                  -> HRESULT {
        post([this, generation] {
          browser_exited_ = generation;
          environment_released(generation);
        });
        return S_OK;
      }).Get(),
      &token);
}

// The engine's browser process has gone, or a newer runtime is to be taken: the views are
// closed, and a new environment is made once the old one's processes have let go of the
// user data folder. A crash counts as the end of each page's process.
void WebView2Shell::engine_lost(bool crashed) {
  if (engine_ != Engine::kReady) return;
  engine_ = Engine::kRestarting;
  std::uint64_t generation = environment_generation_;
  for (const auto& sw : windows()) {
    Win32Window& w = window_of(*sw);
    bool had_view = w.controller || w.creating_view;
    drop_view(w);
    w.creating_view = false;
    // One waiting for its next try goes on wanting its view from the new environment.
    if (!had_view) continue;
    if (crashed) {
      page_gone(w);
    } else {
      on_page_loading(w);
      w.wants_view = true;
    }
  }
  if (browser_exited_ == generation) {
    post([this, generation] { environment_released(generation); });
  } else {
    native_after(kBrowserExitWaitMs, [this, generation] { environment_released(generation); });
  }
}

void WebView2Shell::environment_released(std::uint64_t generation) {
  if (engine_ != Engine::kRestarting || generation != environment_generation_) return;
  environment_.Reset();
  engine_ = Engine::kNone;
  start_environment();
}

// A newer runtime is taken only where nobody sees the views go.
void WebView2Shell::renew_if_hidden() {
  if (!renew_waiting_ || engine_ != Engine::kReady || session_ending()) return;
  for (const auto& sw : windows()) {
    if (native_is_visible(*sw)) return;
  }
  renew_waiting_ = false;
  engine_lost(false);
}

void WebView2Shell::engine_failed(HRESULT hr, const std::string& what) {
  // What was to be shown with its page is not shown without it, nor is a window left on the
  // screen whose page went.
  for (const auto& sw : windows()) {
    Win32Window& w = window_of(*sw);
    w.show_with_view = w.focus_with_view = false;
    if (!w.controller && native_is_visible(w)) native_hide(w);
  }
  PagesUnavailable why;
  why.engine_missing = engine_missing(hr);
  if (why.engine_missing) {
    why.detail = "The WebView2 Runtime is not installed (" + hresult_text(hr) + ")";
  } else if (hr == E_ACCESSDENIED) {
    why.detail =
        what + ": its data folder " + user_data_folder_ + " cannot be written (" + hresult_text(hr) + ")";
  } else {
    why.detail = what + " with its data folder " + user_data_folder_ + ": " + hresult_text(hr);
  }
  on_pages_unavailable(why);
}

// A window is shown with its page, never empty: one asked for before its view is there
// is shown once the view is, and where the engine or the view has been given up it is
// tried again first (the runtime may have been installed since), the outcome told again.
bool WebView2Shell::held_for_view(Win32Window& w, bool focus) {
  if (w.controller) return false;
  w.show_with_view = true;
  w.focus_with_view = w.focus_with_view || focus;
  if (engine_ == Engine::kFailed) {
    // Started after the rest of the request (show, then focus), which then waits with this
    // window rather than try once more.
    on_pages_retrying();
    engine_ = Engine::kNone;
    for (const auto& sw : windows()) window_of(*sw).wants_view = true;
    post([this] { start_environment(); });
  } else if (engine_ == Engine::kReady && !w.wants_view) {
    on_pages_retrying();
    w.view_retries = 0;
    ensure_view(w);
  }
  return true;
}

void WebView2Shell::ensure_view(Win32Window& w) {
  w.wants_view = true;
  if (engine_ == Engine::kNone) {
    start_environment();
  } else if (engine_ == Engine::kReady && !w.controller && !w.creating_view) {
    create_view(w);
  }
}

void WebView2Shell::create_view(Win32Window& w) {
  w.creating_view = true;
  std::uint64_t generation = environment_generation_;
  auto made = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, &w, generation](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        if (generation != environment_generation_ || engine_ != Engine::kReady || !w.creating_view) {
          // Made by an environment that has been let go since.
          if (controller) controller->Close();
          return S_OK;
        }
        w.creating_view = false;
        if (FAILED(result) || !controller) {
          view_failed(w, FAILED(result) ? result : E_FAIL);
          return S_OK;
        }
        view_made(w, controller);
        return S_OK;
      });
  HRESULT hr = environment_->CreateCoreWebView2Controller(w.hwnd, made.Get());
  if (FAILED(hr)) {
    w.creating_view = false;
    view_failed(w, hr);
  }
}

// One window's view is tried again on its own, while the other's goes on.
void WebView2Shell::view_failed(Win32Window& w, HRESULT hr) {
  if (!engine_missing(hr) && w.view_retries < kRetries) {
    std::uint64_t generation = environment_generation_;
    native_after(retry_delay_ms(w.view_retries++), [this, &w, generation] {
      if (generation == environment_generation_ && engine_ == Engine::kReady && w.wants_view &&
          !w.controller && !w.creating_view) {
        create_view(w);
      }
    });
    return;
  }
  w.wants_view = false;
  std::string what = "The view of window " + w.def.label + " could not be made";
  // With its tries spent, the view of the window that draws while hidden (the picker, the
  // one the program shows by itself when a link comes) takes the pages away from the
  // program: a link must never wait on a window that cannot show, and the program then
  // decides without it. Another window's view fails alone and the picker goes on: that
  // window is tried again when it is next asked to show.
  if (engine_missing(hr) || w.def.draws_while_hidden) {
    engine_failed(hr, what);
    return;
  }
  w.show_with_view = w.focus_with_view = false;
  if (native_is_visible(w)) native_hide(w);
  report_failure("make the view of window " + w.def.label, hresult_text(hr));
}

void WebView2Shell::view_made(Win32Window& w, ICoreWebView2Controller* controller) {
  w.controller = controller;
  w.environment = environment_generation_;
  w.unresponsive = 0;
  HRESULT got = controller->get_CoreWebView2(&w.view);
  if (FAILED(got) || !w.view) {
    drop_view(w);
    view_failed(w, FAILED(got) ? got : E_FAIL);
    return;
  }
  on_pages_available();
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(w.view->get_Settings(&settings)) && settings) make_app_view(settings.Get());
  // Before the first navigation: the runtime's white would show until the page draws.
  set_background(w);
  attach_navigation(w);
  attach_new_windows(w);
  attach_messages(w);
  attach_resources(w);
  attach_process_failed(w);
  fit_view(w);
  set_view_visible(w);
  if (std::exchange(w.show_with_view, false)) {
    (void)show(w.def.label);
    if (std::exchange(w.focus_with_view, false)) (void)focus(w.def.label);
  }
  load_page(w);
}

// The views only ever show the embedded page: a navigation anywhere else is refused, in
// the top document and in any frame (NavigationStarting is raised for the top document
// alone). Only the top document's beginning is the page loading anew.
void WebView2Shell::attach_navigation(Win32Window& w) {
  auto handler = [this, &w](bool frame) {
    return callback<ICoreWebView2NavigationStartingEventHandler>(
        [this, &w, frame](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
          LPWSTR uri = nullptr;
          args->get_Uri(&uri);
          if (!on_navigation(w, take_string(uri))) {
            args->put_Cancel(TRUE);
          } else if (!frame) {
            w.unresponsive = 0;
            on_page_loading(w);
          }
          return S_OK;
        });
  };
  EventRegistrationToken token;
  w.view->add_NavigationStarting(handler(false).Get(), &token);
  w.view->add_FrameNavigationStarting(handler(true).Get(), &token);
}

// Handled without a window: none opens.
void WebView2Shell::attach_new_windows(Win32Window& w) {
  EventRegistrationToken token;
  w.view->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler>(
          [this, &w](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            if (!on_new_window(w, take_string(uri))) args->put_Handled(TRUE);
            return S_OK;
          })
          .Get(),
      &token);
}

void WebView2Shell::attach_messages(Win32Window& w) {
  EventRegistrationToken token;
  w.view->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler>(
          [this, &w](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            LPWSTR source = nullptr;
            args->get_Source(&source);
            LPWSTR text = nullptr;
            // The bridge posts text; anything else reaches it as JSON, which it refuses.
            if (FAILED(args->TryGetWebMessageAsString(&text))) args->get_WebMessageAsJson(&text);
            w.unresponsive = 0;
            on_page_message(w, take_string(text), take_string(source));
            return S_OK;
          })
          .Get(),
      &token);
}

void WebView2Shell::attach_resources(Win32Window& w) {
  EventRegistrationToken token;
  w.view->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); })
          .Get(),
      &token);
  w.view->AddWebResourceRequestedFilter(to_wide(origin().pattern()).c_str(),
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

void WebView2Shell::attach_process_failed(Win32Window& w) {
  EventRegistrationToken token;
  w.view->add_ProcessFailed(
      callback<ICoreWebView2ProcessFailedEventHandler>([this, &w](ICoreWebView2*,
                                                                  ICoreWebView2ProcessFailedEventArgs* args)
                                                           -> HRESULT {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        args->get_ProcessFailedKind(&kind);
        if (session_ending()) {
          hold_for_session_end(w, kind);
          return S_OK;
        }
        std::uint64_t generation = w.environment;
        ICoreWebView2* failed = w.view.Get();
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
          w.unresponsive = 0;
          on_page_process_gone(w);
        } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
          // Raised again every few seconds while the page stays hung.
          if (++w.unresponsive == 2) {
            post([this, &w, failed] {
              if (w.view.Get() == failed) page_hangs(w);
            });
          }
        } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
          // Each view hears of it; the first makes the engine anew, outside the runtime's call.
          post([this, generation] {
            if (generation == environment_generation_) engine_lost(true);
          });
        }
        return S_OK;
      }).Get(),
      &token);
}

// The page is loaded once the bridge is in place for its first document.
void WebView2Shell::load_page(Win32Window& w) {
  ICoreWebView2* view = w.view.Get();
  w.view->AddScriptToExecuteOnDocumentCreated(
      w.script.c_str(),
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([this, &w, view](
                                                                                     HRESULT result,
                                                                                     LPCWSTR) -> HRESULT {
        if (w.view.Get() != view) return S_OK;
        if (FAILED(result)) {
          drop_view(w);
          w.wants_view = true;
          view_failed(w, result);
          return S_OK;
        }
        w.view->Navigate(w.start_url.c_str());
        return S_OK;
      }).Get());
}

// Whether the window still wants a view is its callers' to say.
void WebView2Shell::drop_view(Win32Window& w) {
  if (w.controller) w.controller->Close();
  w.view.Reset();
  w.controller.Reset();
  w.bounds = RECT{};
}

// The page's process ended with the session: nothing is started again while it ends.
void WebView2Shell::hold_for_session_end(Win32Window& w, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    w.lost_in_session_end = true;
  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED &&
             w.environment == environment_generation_) {
    browser_lost_in_session_end_ = true;
  }
}

// A page whose process stays hung is given a new view, as one whose process ended.
void WebView2Shell::page_hangs(Win32Window& w) {
  drop_view(w);
  page_gone(w);
}

// Its view is wanted again only when the core loads its page again, which it stops doing
// for a page whose process keeps ending.
void WebView2Shell::page_gone(Win32Window& w) {
  w.wants_view = false;
  on_page_process_gone(w);
}

void WebView2Shell::native_reload(ShellWindow& sw) {
  Win32Window& w = window_of(sw);
  if (w.view) {
    w.view->Navigate(w.start_url.c_str());
  } else {
    ensure_view(w);
  }
}

void WebView2Shell::native_post_to_page(ShellWindow& sw, const std::string& message_json) {
  Win32Window& w = window_of(sw);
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
  if (resized) on_page_resized(w);
}

// A view draws only while its window is on the screen, except one that draws while
// its window is hidden.
void WebView2Shell::set_view_visible(Win32Window& w) {
  if (!w.controller) return;
  bool on = w.def.draws_while_hidden || (IsWindowVisible(w.hwnd) && !IsIconic(w.hwnd));
  w.controller->put_IsVisible(on ? TRUE : FALSE);
}

// A view made while its window was hidden can stay blank when the window shows: after
// every show it is told again that it is visible, where it is and how large.
void WebView2Shell::view_shown(Win32Window& w) {
  if (!w.controller) return;
  set_view_visible(w);
  fit_view(w);
  w.controller->NotifyParentWindowPositionChanged();
}

void WebView2Shell::set_background(Win32Window& w) {
  auto controller = offered<ICoreWebView2Controller2>(w.controller.Get(), IID_ICoreWebView2Controller2);
  if (!controller) return;
  COLORREF c = win32::theme_background(dark_);
  controller->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, GetRValue(c), GetGValue(c), GetBValue(c)});
}

// The page's files, answered as every shell answers them.
HRESULT WebView2Shell::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request)) || !request || !environment_) return S_OK;
  LPWSTR uri = nullptr;
  LPWSTR method = nullptr;
  request->get_Uri(&uri);
  request->get_Method(&method);
  PageResponse answer = respond(embedded_files(), origin(), take_string(method), take_string(uri));
  std::string headers = "Content-Type: " + std::string(answer.content_type);
  if (!answer.allow.empty()) headers += "\r\nAllow: " + std::string(answer.allow);
  ComPtr<IStream> stream;
  if (!answer.body.empty()) {
    stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                    static_cast<UINT>(answer.body.size())));
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT hr = environment_->CreateWebResourceResponse(stream.Get(), answer.status,
                                                       to_wide(std::string(answer.reason)).c_str(),
                                                       to_wide(headers).c_str(), &response);
  if (SUCCEEDED(hr) && response) args->put_Response(response.Get());
  return S_OK;
}

std::string WebView2Shell::native_document_url(ShellWindow& sw) {
  Win32Window& w = window_of(sw);
  LPWSTR uri = nullptr;
  if (!w.view || FAILED(w.view->get_Source(&uri))) return "";
  return take_string(uri);
}

}  // namespace lw
