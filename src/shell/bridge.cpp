#include "shell/bridge.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lw {
namespace {

using nlohmann::json;

// "%CHANNEL%" becomes the shell's message channel, "%LABEL%" the window's label and
// "%TOKEN%" the view's secret, the last two as JSON strings. The secret stays in this
// closure: a frame from elsewhere cannot read it, so the bridge can tell the embedded
// page's messages from anyone else's. `invoke` is answered through the promise the
// channel's postMessage returns; events arrive by a call of `__emit`. `__drawn` settles
// once the frame after the page's latest message is drawn: a shell that shows a window in
// answer to a message waits for that, the first picture of what the page had when it
// posted, rather than for a frame that only starts after the message arrived.
constexpr const char* kScript = R"JS((() => {
  if (window.__LINKWARD__) return;
  const channel = %CHANNEL%;
  const text = (e) =>
    typeof e === "string" ? e : e && e.message !== undefined ? String(e.message) : String(e);
  const token = %TOKEN%;
  let drawn = Promise.resolve();
  let frameAsked = false;
  const send = (message) => {
    // A frame asked for and not yet begun draws this message's page too.
    if (!frameAsked) {
      frameAsked = true;
      drawn = new Promise((done) =>
        requestAnimationFrame(() => {
          frameAsked = false;
          setTimeout(done);
        }),
      );
    }
    return channel.postMessage(JSON.stringify({ ...message, token }));
  };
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
  Object.defineProperty(bridge, "__drawn", { value: () => drawn });
  Object.defineProperty(window, "__LINKWARD__", { value: Object.freeze(bridge) });
})();
)JS";

struct Hole {
  std::string_view name;
  std::string value;
};

// The script with each hole filled, in one pass, so that no value is read as a hole.
std::string fill(std::string_view script, const std::vector<Hole>& holes) {
  std::string out;
  std::size_t at = 0;
  while (at < script.size()) {
    const Hole* hole = nullptr;
    for (const Hole& h : holes) {
      if (script.substr(at, h.name.size()) == h.name) hole = &h;
    }
    if (hole) {
      out += hole->value;
      at += hole->name.size();
    } else {
      out.push_back(script[at++]);
    }
  }
  return out;
}

// One call waiting for its answer: answered at most once, and rejected when the last
// holder lets go of it unanswered, so that no page promise is left waiting for good.
class PendingAnswer {
 public:
  explicit PendingAnswer(BridgeDelivery deliver) : deliver_(std::move(deliver)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { answer(Error{"The command gave no answer"}); }

  void answer(Result<std::string> result) {
    if (answered_.exchange(true)) return;
    deliver_(std::move(result));
  }

 private:
  BridgeDelivery deliver_;
  std::atomic<bool> answered_{false};
};

}  // namespace

std::string bridge_script(const std::string& channel, const std::string& label, const std::string& token) {
  return fill(kScript,
              {{"%CHANNEL%", channel}, {"%LABEL%", json(label).dump()}, {"%TOKEN%", json(token).dump()}});
}

std::string new_bridge_token() {
  std::random_device random;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    out += part;
  }
  return out;
}

void HeldEvents::hold(const std::string& event, std::string script) {
  std::erase_if(held_, [&](const auto& h) { return h.first == event; });
  held_.emplace_back(event, std::move(script));
}

std::vector<std::string> HeldEvents::take() {
  std::vector<std::string> out;
  for (auto& h : held_) out.push_back(std::move(h.second));
  held_.clear();
  return out;
}

void Bridge::set_app(std::vector<BridgeGrant> grants, CommandHandler on_command) {
  grants_ = std::move(grants);
  on_command_ = std::move(on_command);
}

bool Bridge::granted(const std::string& label, bool BridgeGrant::*what) const {
  for (const BridgeGrant& g : grants_) {
    if (!(g.*what)) continue;
    for (const std::string& l : g.windows) {
      if (l == label) return true;
    }
  }
  return false;
}

BridgeAction Bridge::receive(const BridgeView& view, std::string_view text, BridgeDelivery deliver) {
  auto call = std::make_shared<PendingAnswer>(std::move(deliver));
  json message = json::parse(text, nullptr, false);
  // The message channel exists in every frame of every page the view shows, but only
  // the embedded page's own bridge script knows the view's secret.
  bool signed_by_bridge = message.is_object() && message.contains("token") && message["token"].is_string() &&
                          message["token"] == view.token;
  if (!signed_by_bridge || !view.embedded) {
    call->answer(Error{"This page may not call Linkward"});
    return BridgeAction::none;
  }
  if (!message.contains("kind") || !message["kind"].is_string()) {
    call->answer(Error{"Malformed bridge message"});
    return BridgeAction::none;
  }
  std::string kind = message["kind"];
  if (kind == "drag") {
    if (!granted(view.label, &BridgeGrant::dragging)) {
      call->answer(Error{"Window " + view.label + " may not be dragged"});
      return BridgeAction::none;
    }
    call->answer(std::string("null"));
    return BridgeAction::start_drag;
  }
  if (kind != "invoke" || !message.contains("cmd") || !message["cmd"].is_string()) {
    call->answer(Error{"Malformed bridge message"});
    return BridgeAction::none;
  }
  std::string name = message["cmd"];
  if (!granted(view.label, &BridgeGrant::commands)) {
    call->answer(Error{"Command " + name + " not allowed"});
    return BridgeAction::none;
  }
  CommandCall command;
  command.name = name;
  const json& args = message.contains("args") ? message["args"] : json();
  command.args_json = args.is_object() ? args.dump() : "{}";
  command.window = view.label;
  command.reply = [call](Result<std::string> answer) { call->answer(std::move(answer)); };
  bool handled = on_command_ && on_command_(shell_, command);
  if (!handled) call->answer(Error{"Command " + name + " not found"});
  return BridgeAction::none;
}

std::optional<std::string> Bridge::event_script(const std::string& label, const std::string& event,
                                                const std::string& payload_json) const {
  if (!granted(label, &BridgeGrant::events)) return std::nullopt;
  if (!json::accept(payload_json)) {
    std::fprintf(stderr, "linkward: event %s dropped: its payload is not JSON\n", event.c_str());
    return std::nullopt;
  }
  return "window.__LINKWARD__&&window.__LINKWARD__.__emit(" + json(event).dump() + "," + payload_json + ")";
}

}  // namespace lw
