#include "shell/webview2/webview2_shell.h"

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace lw {

using platform::from_wide;
using platform::to_wide;
using wv2::callback;

namespace {

// How long run_script waits for a script's promise before giving up on it.
constexpr int kScriptPollMs = 20;
constexpr int kScriptTimeoutMs = 60000;

}  // namespace

// ExecuteScript hands back the value of a script as JSON but does not wait for a
// promise, so the script's async body stores its outcome in the page and later calls
// read it back. Hence: values must survive JSON.stringify (undefined reads as null), the
// script runs in the top document only, and a page that reloads before the promise
// settles loses the outcome, which then ends in a time-out.
void WebView2Shell::native_run_script(ShellWindow& sw, const std::string& script,
                                      std::function<void(Result<std::string>)> done) {
  Win32Window* w = &window_of(sw);
  if (!w->view) return done(Error{"The window " + w->def.label + " has no web view"});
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
    if (window_of(*candidate).hwnd == hwnd) w = &window_of(*candidate);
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

void WebView2Shell::native_snapshot(ShellWindow&, const std::string&, std::function<void(Status)> done) {
  done(Error{"not supported on this shell"});
}

// The close button's own message, which the window's handler may refuse.
void WebView2Shell::native_close(ShellWindow& w) { SendMessageW(window_of(w).hwnd, WM_CLOSE, 0, 0); }

Result<Rect> WebView2Shell::native_content_rect(ShellWindow& sw) {
  Win32Window& w = window_of(sw);
  RECT r;
  POINT origin{0, 0};
  if (!GetClientRect(w.hwnd, &r) || !ClientToScreen(w.hwnd, &origin))
    return Error{platform::last_error_text()};
  return Rect{origin.x, origin.y, static_cast<std::uint32_t>(r.right - r.left),
              static_cast<std::uint32_t>(r.bottom - r.top)};
}

}  // namespace lw
