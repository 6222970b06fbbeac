// The bridge between the embedded page and the program, the same for every desktop
// shell: the script the page gets, the check that a message comes from that script,
// the grants, the answers and their texts. The shell core hands each message its views
// receive to `Bridge::receive` and posts what the bridge gives back to the page.
//
// Page and program talk in one-way messages, one JSON object each way, so that engines
// whose message channel returns nothing (WebView2) work like those that do:
//   page -> program  {"token", "kind": "invoke", "id", "cmd", "args"}
//                    {"token", "kind": "drag", "id"}
//                    {"token", "kind": "ready"}        the page has loaded
//                    {"token", "kind": "frame", "id"}  the frame asked for is drawn
//   program -> page  {"kind": "answer", "id", "ok": true, "value"}
//                    {"kind": "answer", "id", "ok": false, "error"}
//                    {"kind": "event", "event", "payload"}
//                    {"kind": "frame", "id", "after": "message" | "next"}
// bridge_script() is the page's end, the same for every engine. The page posts each
// message as a JSON text; a call is answered exactly once, the page's notes (ready, frame)
// never, and an answer never reaches a document other than the one that asked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/page_origin.h"
#include "shell/shell.h"

namespace lw {

// How the bridge script reaches its engine, in script text: each backend hands over its
// own, and the script names no engine.
struct BridgeChannel {
  // A function that posts one message text to the shell:
  // "(text) => window.chrome.webview.postMessage(text)".
  std::string post;
  // A function handed the script's receive function, which it calls with each message the
  // shell sends; empty when the shell calls window.__LINKWARD__.__receive(message) itself.
  std::string listen;
};

// The script a shell adds to the embedded page of a window before the page's own script:
// it defines window.__LINKWARD__ and signs every message with token. It does nothing in a
// document not of origin, so that an engine that runs it in every document gives the
// secret to the page's own alone.
std::string bridge_script(const std::string& label, const std::string& token, const BridgeChannel& channel,
                          const PageOrigin& origin);

// A fresh secret for one view's bridge script.
std::string new_bridge_token();

// The script that hands message (a JSON text) to the bridge script of the page it runs
// in, for a channel without listen; it does nothing in a document without the bridge.
std::string receive_call(const std::string& message_json);

// Carries the answer message of one page message back to the page that posted it. The
// bridge calls it exactly once, from any thread.
using BridgeDelivery = std::function<void(std::string answer_message)>;

// What a message asks of the shell beyond its answer.
struct BridgeAction {
  enum class Kind { kNone, kStartDrag, kPageReady, kFrameDrawn };
  Kind kind = Kind::kNone;
  std::uint64_t frame = 0;  // kFrameDrawn: the id of the frame request
};

// The view a message arrived in.
struct BridgeView {
  std::string label;       // the window's
  std::string token;       // the secret of the view's bridge script
  std::string source_url;  // the document that posted it
};

// The message that asks the page to say when a frame is drawn: the frame after its
// latest message (after_message) or the next frame to begin.
std::string frame_request_message(std::uint64_t id, bool after_message);

// The events for a page that would only be woken for work nobody sees, or that is not
// listening yet: they wait, the latest of each name, in the order of their latest sending.
class HeldEvents {
 public:
  void hold(const std::string& event, std::string message);
  // The messages to post now; nothing is held afterwards.
  std::vector<std::string> take();
  bool empty() const { return held_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> held_;  // event, message
};

class Bridge {
 public:
  // Only documents of origin are heard.
  Bridge(Shell& shell, const PageOrigin& origin) : shell_(shell), origin_(origin) {}

  // What the windows' pages may do, and who answers their commands. Until it is set,
  // every call is refused.
  void set_app(std::vector<BridgeGrant> grants, CommandHandler on_command);

  // One message that the page of a view posted. A call (invoke, drag) and anything the
  // bridge refuses gets one answer message, to deliver exactly once, now or later: a
  // command that the handler leaves unanswered is rejected. The page's own notes
  // (ready, frame) get none; the action says what they and a granted drag ask for.
  BridgeAction receive(const BridgeView& view, std::string_view message, BridgeDelivery deliver);

  // The message that hands the event to the page of a window of this label; nullopt
  // when that window may not receive events or the payload is not JSON.
  std::optional<std::string> event_message(const std::string& label, const std::string& event,
                                           const std::string& payload_json) const;

 private:
  bool granted(const std::string& label, bool BridgeGrant::*what) const;

  Shell& shell_;
  const PageOrigin& origin_;
  std::vector<BridgeGrant> grants_;
  CommandHandler on_command_;
};

}  // namespace lw
