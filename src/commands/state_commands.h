// The main window's commands over the shared state: the snapshot, saving the
// configuration, the test launch and clearing the history.
#pragma once

#include <string>
#include <string_view>

#include "routing/host.h"
#include "routing/records.h"
#include "base/result.h"
#include "platform/autostart.h"

namespace lw {

// The address a target is tested with.
inline constexpr const char* kTestLink = "https://example.com/";

// The compact StateSnapshot: config, targets, history, apps, isDefault, autostart,
// platform; all of it read under one hold of the state lock.
std::string get_state_json(App& app, platform::AutostartService& autostart);

// What a site rule's domain is stored as: trimmed, A-Z lowered, the host of the text read
// as a URL (https:// assumed when it has no "://"), without leading "www." and without
// dots at either end. Never fails; may be empty.
std::string normalize_domain(std::string_view text);

// Normalises the site domains, writes config.json and only then takes the new record;
// the write's error text when it fails, the old record staying in place.
Status save_config(App& app, Config config);

// Opens the test link with the first stored target of that id, hidden ones included.
Status test_target(App& app, const std::string& id);

// Empties the history and writes history.json; a failed write is dropped.
void clear_history(App& app);

}  // namespace lw
