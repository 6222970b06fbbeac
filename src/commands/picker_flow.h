// The picker window's side of a pending link: showing the request next to the cursor,
// the user's choice, the cancellation, and the close and focus events of both windows.
// None of these makes a window request, starts a browser or emits an event while it
// holds the state lock.
#pragma once

#include <cstdint>
#include <string>

#include "routing/host.h"
#include "base/result.h"
#include "shell/shell.h"

namespace lw {

// The pending request as its compact JSON object, or "null".
std::string picker_pending(App app);

// Places, sizes, shows and focuses the picker for the pending request with this id; a
// request that is no longer pending leaves the window alone.
void picker_ready(App app, Shell& shell, std::uint64_t id, double height);

// Opens the pending link in the chosen target and, with remember "app" or "site", makes
// the choice a rule. Errors: "This link was already handled", "Browser not found", the
// launch's error (the link is then offered again as a new request) and the error of the
// config.json write.
Status picker_choose(App app, Shell& shell, std::uint64_t id, const std::string& target,
                     const std::string& remember);

// Drops the pending request and its source, then hides the picker.
void cancel_pending_picker(App app, Shell& shell);

void hide_picker(Shell& shell);

// Neither window ever closes: the main window hides, the picker hides and drops its link,
// as it does when it loses the focus.
void handle_window_event(App app, Shell& shell, const std::string& label, WindowEvent& event);

// "r" and the seconds times 1000 plus the request id modulo 1000, in decimal.
std::string picked_rule_id(std::uint64_t unix_seconds, std::uint64_t request_id);

}  // namespace lw
