#include "shell/bridge.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/report.h"

namespace lw {
namespace {

using nlohmann::json;

// "%LABEL%" becomes the window's label and "%TOKEN%" the view's secret, both as JSON
// strings; "%OURS%" the test that the document is of the page's origin, "%POST%" and
// "%LISTEN%" the engine's channel. The secret stays in this closure: a frame from elsewhere cannot read it,
// so the bridge can tell the embedded page's messages from anyone else's. Every message goes out as a JSON
// text; a call carries an id that its answer message names. `drawn` settles once the frame after the page's
// latest call is drawn: a shell that shows a window in answer to a call asks for that frame ("after":
// "message"), the first picture of what the page had when it called, rather than for a frame that only starts
// after the request arrived ("next").
constexpr const char* kScript = R"JS((() => {
  if (!(%OURS%) || window.__LINKWARD__) return;
  const postText = %POST%;
  const listen = %LISTEN%;
  const text = (e) =>
    typeof e === "string" ? e : e && e.message !== undefined ? String(e.message) : String(e);
  const token = %TOKEN%;
  const post = (message) => postText(JSON.stringify({ ...message, token }));
  const nextFrame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done)));
  let drawn = Promise.resolve();
  let frameAsked = false;
  let lastId = 0;
  const calls = new Map();
  const call = (message) =>
    new Promise((resolve, reject) => {
      // A frame asked for and not yet begun draws this call's page too.
      if (!frameAsked) {
        frameAsked = true;
        drawn = new Promise((done) =>
          requestAnimationFrame(() => {
            frameAsked = false;
            setTimeout(done);
          }),
        );
      }
      const id = ++lastId;
      calls.set(id, { resolve, reject });
      try {
        post({ ...message, id });
      } catch (e) {
        calls.delete(id);
        reject(text(e));
      }
    });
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
      return call(message);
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
      return call({ kind: "drag" }).then(() => undefined);
    },
  };
  const receive = (message) => {
    if (typeof message === "string") {
      try {
        message = JSON.parse(message);
      } catch {
        return;
      }
    }
    if (!message || typeof message !== "object") return;
    if (message.kind === "answer") {
      const waiting = calls.get(message.id);
      if (!waiting) return;
      calls.delete(message.id);
      if (message.ok) waiting.resolve(message.value);
      else waiting.reject(String(message.error));
    } else if (message.kind === "event") {
      const set = listeners.get(message.event);
      if (!set) return;
      for (const entry of [...set]) {
        try {
          entry.handler(message.payload);
        } catch (e) {
          console.error(e);
        }
      }
    } else if (message.kind === "frame") {
      (message.after === "message" ? drawn : nextFrame()).then(() => post({ kind: "frame", id: message.id }));
    }
  };
  if (listen) listen(receive);
  Object.defineProperty(bridge, "__receive", { value: receive });
  Object.defineProperty(bridge, "__drawn", { value: () => drawn });
  Object.defineProperty(window, "__LINKWARD__", { value: Object.freeze(bridge) });
  const ready = () => post({ kind: "ready" });
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready, { once: true });
  else ready();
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

// The answer message of the call with this id (JSON null when the message named none).
std::string answer_message(const std::string& id, Result<std::string> result) {
  // The command's answer goes into the message as it is, so it must be one JSON value.
  if (result.ok() && !json::accept(result.value())) result = Error{"The command gave a malformed answer"};
  std::string out = R"({"kind":"answer","id":)" + id;
  if (result.ok()) return out + R"(,"ok":true,"value":)" + result.value() + "}";
  return out + R"(,"ok":false,"error":)" + json(result.error()).dump() + "}";
}

// One call waiting for its answer: answered at most once, and rejected when the last
// holder lets go of it unanswered, so that no page promise is left waiting for good.
class PendingAnswer {
 public:
  explicit PendingAnswer(BridgeDelivery deliver) : deliver_(std::move(deliver)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { answer(Error{"The command gave no answer"}); }

  void set_id(std::string id) { id_ = std::move(id); }

  void answer(Result<std::string> result) {
    if (answered_.exchange(true)) return;
    deliver_(answer_message(id_, std::move(result)));
  }
  // For the page's notes, which are never answered.
  void drop() { answered_ = true; }

 private:
  BridgeDelivery deliver_;
  std::string id_ = "null";
  std::atomic<bool> answered_{false};
};

// A call's id or a frame's: a whole number the page counts up from 1.
std::optional<std::uint64_t> message_id(const json& message) {
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

}  // namespace

std::string bridge_script(const std::string& label, const std::string& token, const BridgeChannel& channel,
                          const PageOrigin& origin) {
  return fill(kScript, {{"%LABEL%", json(label).dump()},
                        {"%TOKEN%", json(token).dump()},
                        {"%OURS%", origin.script_test()},
                        {"%POST%", channel.post},
                        {"%LISTEN%", channel.listen.empty() ? "null" : channel.listen}});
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

std::string receive_call(const std::string& message_json) {
  return "window.__LINKWARD__&&window.__LINKWARD__.__receive(" + message_json + ")";
}

std::string frame_request_message(std::uint64_t id, bool after_message) {
  return R"({"kind":"frame","id":)" + std::to_string(id) + R"(,"after":")" +
         (after_message ? "message" : "next") + "\"}";
}

void HeldEvents::hold(const std::string& event, std::string message) {
  std::erase_if(held_, [&](const auto& h) { return h.first == event; });
  held_.emplace_back(event, std::move(message));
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
  std::optional<std::uint64_t> id = message.is_object() ? message_id(message) : std::nullopt;
  if (id) call->set_id(std::to_string(*id));
  // The message channel exists in every frame of every page the view shows, but only
  // the embedded page's own bridge script knows the view's secret.
  bool signed_by_bridge = message.is_object() && message.contains("token") && message["token"].is_string() &&
                          message["token"] == view.token;
  if (!signed_by_bridge || !origin_.contains(view.source_url)) {
    call->answer(Error{"This page may not call Linkward"});
    return {};
  }
  if (!message.contains("kind") || !message["kind"].is_string()) {
    call->answer(Error{"Malformed bridge message"});
    return {};
  }
  std::string kind = message["kind"];
  if (kind == "ready") {
    call->drop();
    return {BridgeAction::Kind::kPageReady};
  }
  if (kind == "frame" && id) {
    call->drop();
    return {BridgeAction::Kind::kFrameDrawn, *id};
  }
  if (!id) {
    call->answer(Error{"Malformed bridge message"});
    return {};
  }
  if (kind == "drag") {
    if (!granted(view.label, &BridgeGrant::dragging)) {
      call->answer(Error{"Window " + view.label + " may not be dragged"});
      return {};
    }
    call->answer(std::string("null"));
    return {BridgeAction::Kind::kStartDrag};
  }
  if (kind != "invoke" || !message.contains("cmd") || !message["cmd"].is_string()) {
    call->answer(Error{"Malformed bridge message"});
    return {};
  }
  std::string name = message["cmd"];
  if (!granted(view.label, &BridgeGrant::commands)) {
    call->answer(Error{"Command " + name + " not allowed"});
    return {};
  }
  CommandCall command;
  command.name = name;
  const json& args = message.contains("args") ? message["args"] : json();
  command.args_json = args.is_object() ? args.dump() : "{}";
  command.window = view.label;
  command.reply = [call](Result<std::string> answer) { call->answer(std::move(answer)); };
  bool handled = on_command_ && on_command_(shell_, command);
  if (!handled) call->answer(Error{"Command " + name + " not found"});
  return {};
}

std::optional<std::string> Bridge::event_message(const std::string& label, const std::string& event,
                                                 const std::string& payload_json) const {
  if (!granted(label, &BridgeGrant::events)) return std::nullopt;
  if (!json::accept(payload_json)) {
    report_failure("send the event " + event + " to its page", "its payload is not JSON");
    return std::nullopt;
  }
  return R"({"kind":"event","event":)" + json(event).dump() + R"(,"payload":)" + payload_json + "}";
}

}  // namespace lw
