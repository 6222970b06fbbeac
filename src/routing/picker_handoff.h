// A link the rules could not place waits in the picker as the one pending request.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "routing/host.h"
#include "routing/records.h"
#include "routing/state.h"

namespace lw {

// Whether the picker may offer the target: not hidden by the user, and its executable is
// still on disk (the hidden test comes first and needs no disk access).
bool visible_target_filter(const Config& config, const Target& target);

// Copies of the visible targets in stored order. The caller holds the state lock.
std::vector<Target> visible_targets(const AppState& state);

// A picker-time rescan is due when none has finished in this run or the last one is more
// than 60 whole seconds old; never when the stored time lies ahead of now.
bool picker_rescan_due(const std::optional<std::chrono::steady_clock::time_point>& refreshed_at,
                       std::chrono::steady_clock::time_point now);

// Makes the link the pending picker request and announces it. Entered with the state lock
// held through lock; the lock is dropped around the cursor query (which may wait for the
// main thread) and is released on return, before the event and any rescan.
void hand_off_to_picker(App app, std::string link, std::optional<SourceApp> source, StateLock& lock);

// "picker-request" with the request to the picker window; called without the state lock.
void emit_picker_request(App app, const PickerRequest& request);

// Brings the pending request's targets up to date and re-announces it when they changed.
// Takes the state lock itself: the caller must not hold it.
void update_pending_picker(App app);

}  // namespace lw
