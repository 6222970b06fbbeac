// Where the GTK shell serves the page from, and how the bridge script talks to WebKitGTK:
// it posts through the script message handler "linkward", and the shell hands it each
// message by calling window.__LINKWARD__.__receive.
#pragma once

#include "shell/bridge.h"

namespace lw {

// The host "app" on the page's own scheme.
inline constexpr const char* kWebKitPageOrigin = "lw://app";

inline BridgeChannel webkit_channel() {
  return {"(text) => window.webkit.messageHandlers.linkward.postMessage(text)", ""};
}

}  // namespace lw
