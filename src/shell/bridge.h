// The bridge between the embedded page and the program, the same for every desktop
// shell: the script the page gets, the check that a message comes from that script,
// the grants, the answers and their texts, and how long a call waits for its answer.
// A shell hands each message its views receive to `Bridge::receive` and runs the
// scripts the bridge gives it; it never reads a message itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace lw {

// The script a shell injects into the embedded page of a window before the page's own
// script: it defines window.__LINKWARD__ and signs every message with token. channel
// is the script expression of the shell's message channel: an object whose
// postMessage(text) returns a promise of the answer's text.
std::string bridge_script(const std::string& channel, const std::string& label, const std::string& token);

// A fresh secret for one view's bridge script.
std::string new_bridge_token();

// Carries the answer of one page message back to the page that posted it: a JSON
// text, or an error text that the page's promise is rejected with. The bridge calls
// it exactly once, from any thread.
using BridgeDelivery = std::function<void(Result<std::string> answer)>;

// What a message asks of the shell beyond its answer.
enum class BridgeAction { none, start_drag };

// The view a message arrived in.
struct BridgeView {
  std::string label;      // the window's
  std::string token;      // the secret of the view's bridge script
  bool embedded = false;  // the view shows the embedded page now
};

// The events for a hidden window's page, which would only wake the page for work that
// nobody sees: they wait until the window is shown, the latest of each name, in the
// order of their latest sending.
class HeldEvents {
 public:
  void hold(const std::string& event, std::string script);
  // The scripts to run now that the window is shown; nothing is held afterwards.
  std::vector<std::string> take();

 private:
  std::vector<std::pair<std::string, std::string>> held_;  // event, script
};

class Bridge {
 public:
  explicit Bridge(Shell& shell) : shell_(shell) {}

  // What the windows' pages may do, and who answers their commands. Until it is set,
  // every call is refused.
  void set_app(std::vector<BridgeGrant> grants, CommandHandler on_command);

  // One message that the page of a view posted. Its answer goes to deliver exactly
  // once, now or later: a command that the handler leaves unanswered is rejected.
  // start_drag: the message was granted a window drag, which the shell starts.
  BridgeAction receive(const BridgeView& view, std::string_view message, BridgeDelivery deliver);

  // The script that hands the event to the page of a window of this label; nullopt
  // when that window may not receive events or the payload is not JSON.
  std::optional<std::string> event_script(const std::string& label, const std::string& event,
                                          const std::string& payload_json) const;

 private:
  bool granted(const std::string& label, bool BridgeGrant::*what) const;

  Shell& shell_;
  std::vector<BridgeGrant> grants_;
  CommandHandler on_command_;
};

}  // namespace lw
