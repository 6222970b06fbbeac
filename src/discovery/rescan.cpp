#include "discovery/rescan.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/report.h"
#include "routing/data_files.h"
#include "routing/picker_handoff.h"

namespace lw {

Result<std::vector<Target>> rescan_targets(App app, const DiscoverOptions& options) {
  std::string own_exe;
  {
    std::lock_guard lock(app.state.mutex);
    own_exe = app.state.state.exe_path;
  }
  Result<std::vector<Target>> found = discover_targets(own_exe, options);
  if (!found) {
    report_failure("rescan the browsers", found.error());
    return found;
  }
  std::vector<Target>& targets = *found;
  // targets.json keeps its previous content when this fails; the next start loads it.
  (void)app.files.write_targets(targets);
  {
    std::lock_guard lock(app.state.mutex);
    app.state.state.targets = targets;
    app.state.state.targets_refreshed_at = std::chrono::steady_clock::now();
  }
  return found;
}

bool rescan_if_no_targets(App app) {
  bool stored;
  {
    std::lock_guard lock(app.state.mutex);
    stored = !app.state.state.targets.empty();
  }
  if (!stored) (void)rescan_targets(app);
  return stored;
}

void refresh_targets_thread(App app) {
  try {
    (void)rescan_targets(app);
  } catch (const std::exception&) {
    // A background rescan has nobody to tell; the stored list stays as it was.
  }
}

void refresh_picker_targets_thread(App app) {
  try {
    (void)rescan_targets(app);
  } catch (const std::exception&) {
    // The pending request is still brought up to date with what is stored.
  }
  update_pending_picker(app);
}

namespace {

template <class Body>
bool start_detached(Body body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

std::optional<std::thread> start_refresh_targets_thread(App app, std::shared_future<void> after) {
  try {
    return std::thread([app, after = std::move(after)] {
      after.wait();
      refresh_targets_thread(app);
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

bool start_refresh_picker_targets_thread(App app) {
  return start_detached([app] { refresh_picker_targets_thread(app); });
}

Result<std::string> refresh_targets_answer(const std::function<Result<std::vector<Target>>()>& rescan) {
  // An empty list would tell the page that no browser is installed.
  try {
    Result<std::vector<Target>> targets = rescan();
    if (!targets) return Error{targets.error()};
    return to_compact_json(*targets);
  } catch (const std::exception& e) {
    return Error{std::string("Could not refresh the browsers: ") + e.what()};
  }
}

Result<std::string> refresh_targets_command(App app) {
  return refresh_targets_answer([app] { return rescan_targets(app); });
}

}  // namespace lw
