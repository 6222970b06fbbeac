// A Host that keeps what the core asks of the shell, for tests of the routing core.
#pragma once

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routing/host.h"

namespace lw::testing {

class RecordingHost : public Host {
 public:
  struct Call {
    std::string label;  // the window label; empty for a rescan
    std::string event;  // the event name, or "rescan"
    std::string payload;
    bool operator==(const Call&) const = default;
  };

  // With a state, every call also checks that no thread holds its lock at that moment.
  explicit RecordingHost(SharedState* state = nullptr) : state_(state) {}

  void emit(std::string_view label, std::string_view event, std::string_view payload) override {
    record({std::string(label), std::string(event), std::string(payload)});
  }
  std::optional<CursorPos> cursor_position() override {
    record({"", "cursor", ""});
    return cursor;
  }
  void start_picker_rescan(const App&) override { record({"", "rescan", ""}); }
  // Asked under the state lock, so neither is recorded.
  AppInfo source_info(AppState&, const SourceApp& source) override {
    return AppInfo{source.exe, source.name, source_icon};
  }
  bool pages_available() override { return pages; }
  // Recorded with the link as its payload.
  void link_not_opened(const std::string& link, const std::string&) override {
    record({"", "link-not-opened", link});
  }
  // Recorded with the id as its payload.
  void picker_link_done(const std::string& journal_id) override {
    record({"", "picker-link-done", journal_id});
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls other than cursor queries, as "label:event" (a rescan is ":rescan").
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const Call& c : calls()) {
      if (c.event != "cursor") out.push_back(c.label + ":" + c.event);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Whether any call came while the state lock was held.
  bool called_under_lock() {
    std::lock_guard lock(mutex_);
    return under_lock_;
  }

  std::optional<CursorPos> cursor = CursorPos{100, 200};
  std::optional<std::string> source_icon;  // the icon every source application has
  std::atomic<bool> pages = true;

 private:
  void record(Call call) {
    bool locked = false;
    if (state_) {
      // Asked from another thread: a thread may not try a mutex it might own itself.
      locked = !std::async(std::launch::async, [this] {
                  if (!state_->mutex.try_lock()) return false;
                  state_->mutex.unlock();
                  return true;
                }).get();
    }
    std::lock_guard lock(mutex_);
    under_lock_ = under_lock_ || locked;
    calls_.push_back(std::move(call));
  }

  SharedState* state_;
  std::mutex mutex_;
  std::vector<Call> calls_;
  bool under_lock_ = false;
};

}  // namespace lw::testing
