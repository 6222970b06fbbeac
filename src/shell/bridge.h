// The bridge between the embedded page and the program, the same for every desktop
// shell: the script the page gets, the check that a message comes from that script,
// the grants, the answers and their texts. Page and program talk in one-way messages
// (see shell/shell_core.h for their forms); the shell core hands each message its views
// receive to `Bridge::receive` and posts what the bridge gives back to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace lw {

// The script a shell injects into the embedded page of a window before the page's own
// script: it defines window.__LINKWARD__ and signs every message with token. It posts
// through window.chrome.webview where that exists (WebView2), else through WebKit's
// message handler "linkward", and receives through chrome.webview's "message" event or
// through __LINKWARD__.__receive(message), which a shell calls with the message object.
std::string bridge_script(const std::string& label, const std::string& token);

// A fresh secret for one view's bridge script.
std::string new_bridge_token();

// Carries the answer message of one page message back to the page that posted it. The
// bridge calls it exactly once, from any thread.
using BridgeDelivery = std::function<void(std::string answer_message)>;

// What a message asks of the shell beyond its answer.
struct BridgeAction {
  enum Kind { kNone, kStartDrag, kPageReady, kFrameDrawn };
  Kind kind = kNone;
  std::uint64_t frame = 0;  // frame_drawn: the id of the frame request
};

// The view a message arrived in.
struct BridgeView {
  std::string label;      // the window's
  std::string token;      // the secret of the view's bridge script
  bool embedded = false;  // the view shows the embedded page now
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
  explicit Bridge(Shell& shell) : shell_(shell) {}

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
  std::vector<BridgeGrant> grants_;
  CommandHandler on_command_;
};

}  // namespace lw
