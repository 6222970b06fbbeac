// The page's side of the bridge, injected into the embedded page before its own script.
// The native side answers `invoke` through the message handler's reply, and delivers
// events by calling `__emit` in the page.
#pragma once

namespace lw {

// "%LABEL%" is replaced by the window's label and "%TOKEN%" by the view's secret, both as
// JSON strings. The secret stays in this closure: a frame from elsewhere cannot read it,
// so the native side can tell the embedded page's messages from anyone else's.
inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__LINKWARD__) return;
  const channel = window.webkit.messageHandlers.linkward;
  const text = (e) =>
    typeof e === "string" ? e : e && e.message !== undefined ? String(e.message) : String(e);
  const token = %TOKEN%;
  const send = (message) => channel.postMessage(JSON.stringify({ ...message, token }));
  const listeners = new Map();
  const bridge = {
    label: %LABEL%,
    invoke(cmd, args) {
      let message;
      try {
        message = { kind: "invoke", cmd: String(cmd), args: args === undefined ? {} : args };
        JSON.stringify(message);
      } catch (e) {
        return Promise.reject(text(e));
      }
      return send(message).then(
        (answer) => JSON.parse(answer),
        (e) => Promise.reject(text(e)),
      );
    },
    // Subscribes at once, so the function can end the subscription even before the
    // promise that hands it over has settled.
    listen(event, handler) {
      const entry = { handler };
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(entry);
      return Promise.resolve(() => {
        set.delete(entry);
      });
    },
    startDragging() {
      return send({ kind: "drag" }).then(
        () => undefined,
        (e) => Promise.reject(text(e)),
      );
    },
  };
  Object.defineProperty(bridge, "__emit", {
    value(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of [...set]) {
        try {
          entry.handler(payload);
        } catch (e) {
          console.error(e);
        }
      }
    },
  });
  Object.defineProperty(window, "__LINKWARD__", { value: Object.freeze(bridge) });
})();
)JS";

}  // namespace lw
