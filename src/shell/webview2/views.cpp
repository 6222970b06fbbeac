#include "shell/webview2/webview2_shell.h"

#include <shlwapi.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/wide.h"
#include "shell/assets.h"

namespace lw {

using platform::from_wide;
using platform::to_wide;
using wv2::callback;
using wv2::ComPtr;

namespace {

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
// history) and hands every key to the page first. The default context menu stays only
// where the shell can trim it to a text field's editing commands.
void make_app_view(ICoreWebView2Settings* settings, bool menus_trimmed) {
  settings->put_AreHostObjectsAllowed(FALSE);
#ifdef NDEBUG
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(menus_trimmed ? TRUE : FALSE);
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

// The items of a text field's menu that edit it: the spelling suggestions, and the
// clipboard's and the selection's commands.
bool edits_text(std::string_view name) {
  for (std::string_view editing : {"spellCheck", "cut", "copy", "paste", "selectAll"}) {
    if (name == editing) return true;
  }
  return false;
}

// Leaves the editing items, with a separator only where one stood between two groups of
// them.
void keep_editing_items(ICoreWebView2ContextMenuItemCollection* items) {
  UINT32 count = 0;
  if (FAILED(items->get_Count(&count))) return;
  std::vector<bool> keep(count, false);
  UINT32 separator = count;  // the last one since a kept item; count: none
  bool kept_before = false;
  for (UINT32 i = 0; i < count; ++i) {
    ComPtr<ICoreWebView2ContextMenuItem> item;
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
    LPWSTR name = nullptr;
    if (FAILED(items->GetValueAtIndex(i, &item)) || !item || FAILED(item->get_Kind(&kind))) continue;
    if (kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) {
      if (kept_before) separator = i;
      continue;
    }
    if (FAILED(item->get_Name(&name)) || !edits_text(take_string(name))) continue;
    keep[i] = true;
    if (separator < count) keep[separator] = true;
    separator = count;
    kept_before = true;
  }
  for (UINT32 i = count; i-- > 0;) {
    if (!keep[i]) items->RemoveValueAtIndex(i);
  }
}

}  // namespace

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
  // This view's browser process may be a new one: the environment binds one for a view
  // made after the last of its views closed.
  UINT32 pid = 0;
  browser_pid_ = SUCCEEDED(w.view->get_BrowserProcessId(&pid)) ? pid : 0;
  browser_exited_ = false;
  if (picker_has_view()) on_pages_available();
  auto view11 = offered<ICoreWebView2_11>(w.view.Get(), IID_ICoreWebView2_11);
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(w.view->get_Settings(&settings)) && settings)
    make_app_view(settings.Get(), view11 != nullptr);
  // Before the first navigation: the runtime's white would show until the page draws.
  set_background(w);
  attach_navigation(w);
  attach_new_windows(w);
  attach_messages(w);
  attach_resources(w);
  attach_process_failed(w);
  if (view11) attach_context_menu(view11.Get());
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

// A text field keeps its editing menu; anywhere else a menu would offer a browser's
// commands, and none opens.
void WebView2Shell::attach_context_menu(ICoreWebView2_11* view) {
  EventRegistrationToken token;
  view->add_ContextMenuRequested(
      callback<ICoreWebView2ContextMenuRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
            ComPtr<ICoreWebView2ContextMenuTarget> target;
            ComPtr<ICoreWebView2ContextMenuItemCollection> items;
            BOOL editable = FALSE;
            if (SUCCEEDED(args->get_ContextMenuTarget(&target)) && target &&
                SUCCEEDED(target->get_IsEditable(&editable)) && editable &&
                SUCCEEDED(args->get_MenuItems(&items)) && items) {
              keep_editing_items(items.Get());
            } else {
              args->put_Handled(TRUE);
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
            w.unresponsive = 0;
            on_page_message(w, take_string(text), take_string(source));
            // Only pages that listen are pages back: a view made whose page cannot be
            // prepared is no end to the tries.
            if (w.page_ready && every_page_ready()) view_restarts_ = 0;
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
        std::uint64_t failed = w.view_serial;
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
          w.unresponsive = 0;
          on_page_process_gone(w);
        } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
          // Raised again every few seconds while the page stays hung.
          if (++w.unresponsive == 2) {
            post([this, &w, failed] {
              if (w.view_serial == failed) page_hangs(w);
            });
          }
        } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
          // Each view hears of it; the first makes the engine anew, outside the runtime's call.
          post([this, generation] {
            if (generation == environment_generation_) browser_crashed();
          });
        }
        return S_OK;
      }).Get(),
      &token);
}

// The page is loaded once the bridge is in place for its first document.
void WebView2Shell::load_page(Win32Window& w) {
  std::uint64_t view = w.view_serial;
  w.view->AddScriptToExecuteOnDocumentCreated(
      w.script.c_str(),
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([this, &w, view](
                                                                                     HRESULT result,
                                                                                     LPCWSTR) -> HRESULT {
        if (w.view_serial != view) return S_OK;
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
  ++w.view_serial;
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
