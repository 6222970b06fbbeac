// The applications that have a window open now, for the "Add an app" dialog; each one
// listed is also learnt as a known application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "routing/host.h"
#include "routing/records.h"
#include "platform/window_list.h"
#include "base/result.h"

namespace lw {

// The processes owning a visible, titled, unowned window that is no tool window, each
// once, in the order of their first such window.
std::vector<std::uint32_t> window_owner_pids(const std::vector<platform::TopLevelWindow>& windows);

// Whether the lower-case executable name is the program itself or a Windows shell
// process that is never offered.
bool is_excluded_process(std::string_view exe);

// The image paths worth offering: excluded processes dropped, and of paths equal but for
// ASCII letter case the first one kept.
std::vector<std::string> keep_app_paths(const std::vector<std::string>& image_paths);

// Full Unicode lower-case names in code-point order, shorter prefix first.
bool app_name_order(const AppInfo& a, const AppInfo& b);

// Stable: equal names keep their order.
void sort_by_app_name(std::vector<AppInfo>& apps);

// For each kept path: left out when it is a target's executable (ASCII case ignored) or
// its exe name is listed already; otherwise listed with its icon and learnt into
// knownApps when no entry has its exe. Writes config.json once at the end, dropping the
// error as the next configuration write catches up. Takes the state lock per step.
std::vector<AppInfo> learn_running_apps(SharedState& shared, DataFiles& files,
                                        const std::vector<std::string>& kept_paths);

// The whole listing from the desktop's windows, sorted by name; the error's text when
// the windows cannot be listed.
Result<std::vector<AppInfo>> list_running_apps(const App& app);

// The body of the running_apps command: the compact JSON array of AppInfo, or the error's
// text when the listing fails (an empty array means nothing was found). Runs on a worker
// thread.
Result<std::string> running_apps(const App& app);

}  // namespace lw
