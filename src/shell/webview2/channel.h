// Where the WebView2 shell serves the page from, and how the bridge script talks to
// WebView2: it posts through chrome.webview, and hears the messages the shell posts
// (PostWebMessageAsJson) as that object's "message" events.
#pragma once

#include "shell/bridge.h"

namespace lw {

// The page's origin. The name is reserved and never resolves, so a request that
// somehow escaped our handler would fail rather than reach the network.
inline constexpr const char* kWebView2PageOrigin = "https://app.linkward.invalid";

inline BridgeChannel webview2_channel() {
  return {"(text) => window.chrome.webview.postMessage(text)",
          R"((receive) => window.chrome.webview.addEventListener("message", (e) => receive(e.data)))"};
}

}  // namespace lw
