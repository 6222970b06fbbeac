// A link the rules could not place waits in the picker as the one pending request; when
// the pages cannot be shown, it opens in a stand-in target instead.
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

// Makes the link the pending picker request and announces it; without pages
// (Host::pages_available) it goes to open_without_picker instead. Entered with the state
// lock held through lock; the lock is dropped around the cursor query (which may wait for
// the main thread) and is released on return, before the event and any rescan.
// host is the link's host (host_of), which a caller that has the link parsed already
// passes on; the overload without it works it out from the text. Whether the link waits
// in the picker: the journal then keeps it under journal_id until Host::picker_link_done,
// and the request it replaced, if any, is done.
bool hand_off_to_picker(App app, std::string link, std::string host, std::optional<SourceApp> source,
                        StateLock& lock, std::string journal_id = {});
bool hand_off_to_picker(App app, std::string link, std::optional<SourceApp> source, StateLock& lock,
                        std::string journal_id = {});

// Opens a link the picker would have taken in the fallback target, or, when there is none
// whose executable is on disk, the first target the picker would list; recorded in the
// history with via "fallback". With no such target, or when the launch fails, one line on
// the standard error stream naming the link and why, and the host tells the user
// (Host::link_not_opened). Entered with the state lock held through lock; released on
// return, before the event.
void open_without_picker(App app, std::string link, std::optional<SourceApp> source, StateLock& lock);

// The pending request, if any, taken from the picker and opened as open_without_picker
// does: for pages that went away while a link waited. Takes the state lock itself.
void open_pending_without_picker(App app);

// "picker-request" with the request to the picker window; called without the state lock.
void emit_picker_request(App app, const PickerRequest& request);

// Brings the pending request's targets up to date and re-announces it when they changed.
// Takes the state lock itself: the caller must not hold it.
void update_pending_picker(App app);

}  // namespace lw
