// The one shared state of the running instance, behind the one state lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "routing/records.h"
#include "routing/rule_index.h"

namespace lw {

struct CursorPos {
  double x = 0;
  double y = 0;
  bool operator==(const CursorPos&) const = default;
};

struct AppState {
  Config config;
  std::vector<Target> targets;
  std::vector<HistoryItem> history;
  std::string exe_path;
  std::optional<PickerRequest> pending;
  std::optional<SourceApp> pending_source;
  std::optional<CursorPos> pending_cursor;
  // The journal's id for the pending request's link; empty when it has none.
  std::string pending_journal_id;
  std::optional<std::chrono::steady_clock::time_point> targets_refreshed_at;
  std::unordered_map<std::string, std::optional<std::string>> icon_cache;
  std::uint64_t next_request_id = 1;
  // config.rules arranged for the route handler: built by it when missing, and dropped by
  // whoever changes the rules (set_config, or reset after an edit) so that the next
  // decision builds it afresh.
  std::optional<RuleIndex> rule_index;
};

// Replaces the configuration, and with it the rule index of the old rules.
inline void set_config(AppState& state, Config config) {
  state.config = std::move(config);
  state.rule_index.reset();
}

// AppState with its lock. Holders never take it twice and never hold it together with
// another lock of ours, nor while waiting for the main thread.
struct SharedState {
  explicit SharedState(AppState s) : state(std::move(s)) {}
  std::mutex mutex;
  AppState state;
};

using StateLock = std::unique_lock<std::mutex>;

}  // namespace lw
