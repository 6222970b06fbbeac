#include "shell/webview2/webview2_shell.h"

#include <shlwapi.h>

#include <optional>
#include <string_view>

#include "platform/module.h"
#include "platform/platform.h"
#include "platform/windows/wide.h"
#include "shell/assets.h"

namespace lw {

using platform::from_wide;
using platform::to_wide;
using wv2::callback;
using wv2::ComPtr;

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
  auto create = reinterpret_cast<CreateEnvironmentFn>(*entry);
  if (app().data_folder.empty()) {
    engine_ = Engine::kFailed;
    on_pages_unavailable({false, "No folder was given for the web engine's data"});
    return;
  }
  user_data_folder_ = app().data_folder + "\\WebView2";
  engine_ = Engine::kStarting;
  std::uint64_t generation = ++environment_generation_;
  auto made = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this, generation](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        environment_made(generation, result, environment);
        return S_OK;
      });
  // Default options: the options object of the SDK needs WRL, which MinGW lacks.
  HRESULT hr = create(nullptr, to_wide(user_data_folder_).c_str(), nullptr, made.Get());
  if (FAILED(hr) && engine_ == Engine::kStarting && generation == environment_generation_) {
    engine_ = Engine::kFailed;
    engine_failed(hr, "The web engine could not be started");
  }
}

void WebView2Shell::environment_made(std::uint64_t generation, HRESULT result,
                                     ICoreWebView2Environment* environment) {
  if (generation != environment_generation_ || engine_ != Engine::kStarting) return;
  if (FAILED(result) || !environment) {
    engine_ = Engine::kFailed;
    engine_failed(FAILED(result) ? result : E_FAIL, "The web engine could not be started");
    return;
  }
  environment_ = environment;
  engine_ = Engine::kReady;
  for (const auto& sw : windows()) {
    Win32Window& w = window_of(*sw);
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
  on_pages_unavailable(why);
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
  attach_navigation(w);
  attach_new_windows(w);
  attach_messages(w);
  attach_resources(w);
  attach_process_failed(w);
  fit_view(w);
  set_view_visible(w);
  load_page(w);
}

// The views only ever show the embedded page: a navigation anywhere else is refused.
void WebView2Shell::attach_navigation(Win32Window& w) {
  EventRegistrationToken token;
  w.view->add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler>(
          [this, &w](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            if (on_navigation(w, take_string(uri))) {
              on_page_loading(w);
            } else {
              args->put_Cancel(TRUE);
            }
            return S_OK;
          })
          .Get(),
      &token);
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
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
          on_page_process_gone(w);
        } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
          browser_gone(w);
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
  if (generation == environment_generation_ && engine_ == Engine::kReady) {
    environment_.Reset();
    engine_ = Engine::kNone;
  }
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
