#include "shell/webview2/webview2_shell.h"

#include <chrono>
#include <iterator>
#include <string>
#include <utility>

#include "base/report.h"
#include "platform/module.h"
#include "platform/platform.h"
#include "platform/windows/wide.h"
#include "shell/webview2/environment_options.h"

namespace lw {

using platform::to_wide;
using wv2::callback;
using wv2::ComPtr;

namespace {

// The browser's features an application's window has no use for, where the runtime has
// no setting for them: the menu over selected text (in pages and PDFs), and SmartScreen's
// check of the page, which is ours.
constexpr const wchar_t* kBrowserArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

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

// A failure that no wait cures, in its own words; empty for any other.
std::string lasting_failure(HRESULT hr, const std::string& data_folder) {
  if (hr == E_ACCESSDENIED) return "its data folder " + data_folder + " cannot be made or written";
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS))
    return "a file stands where its data folder " + data_folder + " is to be made";
  if (hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL))
    return "too many earlier versions of the WebView2 Runtime are still kept on the disk";
  if (hr == HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)) return "the runtime's folder given is not supported";
  if (hr == RPC_E_CHANGED_MODE) return "the main thread is set up for COM in another mode";
  return {};
}

// A view's own failure that no new environment cures: the engine already runs on the data
// folder, for another program or an earlier instance, with other settings.
std::string lasting_view_failure(HRESULT hr, const std::string& data_folder) {
  if (hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE))
    return "the web engine already runs on its data folder " + data_folder + " with other settings";
  return lasting_failure(hr, data_folder);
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
  browser_pid_ = 0;
  browser_exited_ = false;
  watch_environment(generation);
  // Every window, one given up on the environment before included: that one may have
  // been the engine's fault.
  for (const auto& sw : windows()) {
    Win32Window& w = window_of(*sw);
    w.wants_view = true;
    w.page_given_up = false;
    if (!w.controller && !w.creating_view) create_view(w);
  }
}

// Only when the tries are spent is the failure the program's to hear of.
void WebView2Shell::environment_failed(HRESULT hr) {
  if (!engine_missing(hr) && lasting_failure(hr, user_data_folder_).empty() &&
      environment_retries_ < kRetries) {
    engine_ = Engine::kRetrying;
    std::uint64_t generation = environment_generation_;
    native_after(retry_delay_ms(environment_retries_++), [this, generation] {
      unless_session_ends([this, generation] {
        if (engine_ == Engine::kRetrying && generation == environment_generation_) create_environment();
      });
    });
    return;
  }
  engine_ = Engine::kFailed;
  engine_failed(hr, "The web engine could not be started", true);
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
      callback<ICoreWebView2BrowserProcessExitedEventHandler>(
          [this, generation](ICoreWebView2Environment*,
                             ICoreWebView2BrowserProcessExitedEventArgs* args) -> HRESULT {
            UINT32 pid = 0;
            if (args) args->get_BrowserProcessId(&pid);
            post([this, generation, pid] {
              // The environment binds a new browser process for a view made after its last one
              // closed: the end of the one before says nothing of the views' own.
              if (generation != environment_generation_ || (browser_pid_ && pid && pid != browser_pid_))
                return;
              browser_exited_ = true;
              environment_released(generation);
            });
            return S_OK;
          })
          .Get(),
      &token);
}

// The engine's browser process has gone, a newer runtime is to be taken, or a view could
// not be made: the views are closed, and a new environment is made once the old one's
// processes have let go of the user data folder. A crash counts as the end of each page's
// process.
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
  if (browser_exited_) {
    post([this, generation] { environment_released(generation); });
  } else {
    native_after(engine_exit_wait_ms().value_or(kBrowserExitWaitMs),
                 [this, generation] { environment_released(generation); });
  }
}

// A browser process that cannot live would otherwise be made anew for ever, each time with
// every view: after three crashes within a minute the engine is left until a window is
// asked for, as the core leaves a page whose process keeps ending.
void WebView2Shell::browser_crashed() {
  if (engine_ != Engine::kReady) return;
  auto now = std::chrono::steady_clock::now();
  std::erase_if(browser_crashes_, [now](auto t) { return now - t > std::chrono::minutes(1); });
  browser_crashes_.push_back(now);
  if (browser_crashes_.size() <= 3) {
    view_restarts_ = 0;
    engine_lost(true);
    return;
  }
  report_failure("start the web engine again", "its browser process keeps ending");
  for (const auto& sw : windows()) {
    Win32Window& w = window_of(*sw);
    drop_view(w);
    w.creating_view = false;
    w.wants_view = true;
    on_page_loading(w);
  }
  environment_.Reset();
  engine_ = Engine::kFailed;
  PagesUnavailable why;
  why.detail = "The web engine's browser process ended more than three times within a minute";
  give_up_pages(std::move(why));
}

void WebView2Shell::environment_released(std::uint64_t generation) {
  if (engine_ != Engine::kRestarting || generation != environment_generation_) return;
  if (session_ending()) {
    unless_session_ends([this, generation] { environment_released(generation); });
    return;
  }
  environment_.Reset();
  engine_ = Engine::kNone;
  start_environment();
}

void WebView2Shell::unless_session_ends(std::function<void()> work) {
  if (session_ending()) {
    held_for_session_end_.push_back(std::move(work));
  } else {
    work();
  }
}

// A newer runtime is taken only where nobody sees the views go.
void WebView2Shell::renew_if_hidden() {
  if (!renew_waiting_ || engine_ != Engine::kReady || session_ending()) return;
  for (const auto& sw : windows()) {
    if (native_is_visible(*sw)) return;
  }
  renew_waiting_ = false;
  view_restarts_ = 0;
  engine_lost(false);
}

// Only the environment's creation tells that the runtime is not installed: a view's
// failure, whatever its code, is the view's.
void WebView2Shell::engine_failed(HRESULT hr, const std::string& what, bool from_environment) {
  PagesUnavailable why;
  why.engine_missing = from_environment && engine_missing(hr);
  std::string lasting =
      from_environment ? lasting_failure(hr, user_data_folder_) : lasting_view_failure(hr, user_data_folder_);
  if (why.engine_missing) {
    why.detail = "The WebView2 Runtime is not installed (" + hresult_text(hr) + ")";
  } else {
    why.detail = failure_detail(hr, what, lasting);
  }
  give_up_pages(std::move(why));
}

std::string WebView2Shell::failure_detail(HRESULT hr, const std::string& what,
                                          const std::string& lasting) const {
  if (!lasting.empty()) return what + ": " + lasting + " (" + hresult_text(hr) + ")";
  return what + " with its data folder " + user_data_folder_ + ": " + hresult_text(hr);
}

void WebView2Shell::give_up_pages(PagesUnavailable why) {
  // What was to be shown with its page is not shown without it, nor is a window left on the
  // screen whose page went.
  for (const auto& sw : windows()) {
    Win32Window& w = window_of(*sw);
    w.show_with_view = w.focus_with_view = false;
    if (!w.controller && native_is_visible(w)) native_hide(w);
  }
  on_pages_unavailable(std::move(why));
}

// A window is shown with its page, never empty: one asked for before its view is there
// is shown once the view is, and where the engine or the view has been given up it is
// tried again first (the runtime may have been installed since), the outcome told again.
bool WebView2Shell::held_for_view(Win32Window& w, bool focus) {
  retry_given_up_picker(w);
  if (w.controller) return false;
  w.show_with_view = true;
  w.focus_with_view = w.focus_with_view || focus;
  if (engine_ == Engine::kFailed) {
    // Started after the rest of the request (show, then focus), which then waits with this
    // window rather than try once more.
    on_pages_retrying();
    engine_ = Engine::kNone;
    view_restarts_ = 0;
    // The crashes that made it give up count no more, for the browser nor for the pages.
    browser_crashes_.clear();
    for (const auto& sw : windows()) {
      window_of(*sw).wants_view = true;
      sw->page_crashes.clear();
    }
    post([this] { start_environment(); });
  } else if (engine_ == Engine::kReady && !w.wants_view) {
    on_pages_retrying();
    view_restarts_ = 0;
    ensure_view(w);
  }
  return true;
}

// Without the picker's view the program sends every link by its no-pages rule and tells
// the user to ask for a window: whichever window is asked for, the picker is tried again.
void WebView2Shell::retry_given_up_picker(Win32Window& asked) {
  if (engine_ != Engine::kReady) return;
  for (const auto& sw : windows()) {
    Win32Window& w = window_of(*sw);
    if (&w == &asked || !w.def.draws_while_hidden || w.wants_view || w.controller) continue;
    on_pages_retrying();
    view_restarts_ = 0;
    ensure_view(w);
  }
}

// The program hears the pages are back once the window it shows by itself when a link
// comes has its view: a link that waits for the picker's page must get one.
bool WebView2Shell::picker_has_view() {
  for (const auto& sw : windows()) {
    Win32Window& w = window_of(*sw);
    if (w.def.draws_while_hidden && !w.controller) return false;
  }
  return true;
}

// Every window that wants a view has one, whose page listens.
bool WebView2Shell::every_page_ready() {
  for (const auto& sw : windows()) {
    Win32Window& w = window_of(*sw);
    if (w.wants_view && (!w.controller || !w.page_ready)) return false;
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
  if (engine_ != Engine::kReady) return;
  w.creating_view = true;
  std::uint64_t generation = environment_generation_;
  std::uint64_t serial = ++w.view_serial;
  auto made = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, &w, generation, serial](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        if (generation != environment_generation_ || engine_ != Engine::kReady || serial != w.view_serial) {
          // Made by an environment that has been let go since, or for a view given up since.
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
  if (FAILED(hr) && serial == w.view_serial) {
    w.creating_view = false;
    view_failed(w, hr);
  }
}

// A view that cannot be made is made again from a new environment, as the runtime asks:
// an update may have taken away the runtime the old one was made with, and a new one
// takes the latest (or, where the runtime has gone, tells so). The other windows' views go
// with the old environment. Only ERROR_INVALID_STATE says that no new environment helps.
void WebView2Shell::view_failed(Win32Window& w, HRESULT hr) {
  std::string lasting = lasting_view_failure(hr, user_data_folder_);
  if (lasting.empty() && view_restarts_ < kRetries) {
    ++view_restarts_;
    w.wants_view = true;
    engine_lost(false);
    return;
  }
  w.wants_view = false;
  std::string what = "The view of window " + w.def.label + " could not be made";
  // With its tries spent, the view of the window that draws while hidden (the picker, the
  // one the program shows by itself when a link comes) takes the pages away from the
  // program: a link must never wait on a window that cannot show, and the program then
  // decides without it. Another window's view fails alone and the picker goes on: that
  // window is tried again when it is next asked to show.
  if (w.def.draws_while_hidden) {
    engine_failed(hr, what, false);
    return;
  }
  bool asked = std::exchange(w.show_with_view, false);
  w.focus_with_view = false;
  if (native_is_visible(w)) native_hide(w);
  report_failure("make the view of window " + w.def.label,
                 lasting.empty() ? hresult_text(hr) : lasting + " (" + hresult_text(hr) + ")");
  // The user asked for this window and it does not come: the user hears why.
  if (asked) {
    PagesUnavailable why;
    why.detail = failure_detail(hr, what, lasting);
    on_window_unavailable(w, std::move(why));
  }
}

}  // namespace lw
