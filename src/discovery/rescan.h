// Rescans of the target list: discovery run again, targets.json rewritten, and the list
// in the shared state replaced whole with the time it was stored.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discovery/discovery.h"
#include "routing/host.h"
#include "routing/records.h"
#include "base/result.h"

namespace lw {

// One rescan; blocks for the whole discovery and may run on any thread, beside other
// rescans. The state lock is taken twice, briefly, and never held while discovering or
// writing. A failed write of targets.json is dropped: the new list is stored and
// returned all the same. A registry that cannot be read fails the rescan with one line
// on the standard error stream: the stored list, its time and targets.json stay as they
// were, rather than every browser vanishing.
Result<std::vector<Target>> rescan_targets(App app, const DiscoverOptions& options = {});

// The start-up rescan: when no targets are stored, one rescan now, before anything is
// routed. Returns whether targets were stored, in which case the caller starts
// refresh_targets_thread once its own link is routed.
bool rescan_if_no_targets(App app);

// Body of the start-up rescan thread.
void refresh_targets_thread(App app);

// Body of the picker-time rescan thread: a rescan, then the pending request's targets
// brought up to date.
void refresh_picker_targets_thread(App app);

// Start the bodies above on a thread of their own; nothing when no thread could be started
// (the rescan is then simply skipped). The start-up rescan's thread is made now but waits
// for `after`: a thread made while the desktop shell loads would wait for that loading.
// It is the caller's to join; the picker-time one is detached, as nothing waits for it.
std::optional<std::thread> start_refresh_targets_thread(App app, std::shared_future<void> after);
bool start_refresh_picker_targets_thread(App app);

// The command refresh_targets: the new list as compact JSON, or the text of the failure
// that stopped the rescan (an empty list means no browser was found).
Result<std::string> refresh_targets_command(App app);

// The answer of refresh_targets for one run of the rescan.
Result<std::string> refresh_targets_answer(const std::function<Result<std::vector<Target>>()>& rescan);

}  // namespace lw
