// The routing core's window on the desktop: events and the cursor through the shell, the
// source application's icon, whether the pages can be shown, and the picker-time rescan on
// a thread of its own. It exists before the shell does, so that links are routed while the
// toolkit still loads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "routing/host.h"
#include "routing/state.h"
#include "shell/shell.h"

namespace lw {

class ShellHost final : public Host {
 public:
  // Before the shell exists.
  ShellHost() = default;
  // The shell outlives the host.
  explicit ShellHost(Shell& shell) : shell_(&shell) {}

  // The shell's windows exist: events go to them from now on, and whoever waits for the
  // shell goes on.
  void attach(Shell& shell);
  // The shell's loop has ended (or never started, when its windows could not be made):
  // nothing waits for the shell any more, and events go nowhere.
  void detach();
  // The shell, once attached; waits until then. Null once detached, so that the router,
  // which is stopped after the loop ends, never waits for a shell that will not come.
  Shell* shell();

  // Loading the shell competes with routing the first link for the disk and the address
  // space, so it waits until the link is routed (may_load_shell), or until something
  // routing it asks for the shell.
  void may_load_shell();
  void wait_to_load_shell();

  // Before the shell, events are dropped: the pages read the state when they load.
  void emit(std::string_view label, std::string_view event, std::string_view payload) override;
  // Waits for the shell: only a link that goes to the picker asks, and the picker needs it.
  std::optional<CursorPos> cursor_position() override;
  void start_picker_rescan(const App& app) override;
  AppInfo source_info(AppState& state, const SourceApp& source) override;
  // True until pages_gone.
  bool pages_available() override;
  // Passed on to on_link_not_opened.
  void link_not_opened(const std::string& link, const std::string& why) override;

  // Who tells the user of a link that could be opened nowhere; set before any link is
  // routed. Unset, the routing core's line on the standard error stream is all.
  std::function<void(const std::string& link, const std::string& why)> on_link_not_opened;

  // Passed on to on_picker_link_done.
  void picker_link_done(const std::string& journal_id) override;
  // Who takes a link the picker is done with out of the journal; set before any link is
  // routed.
  std::function<void(const std::string& journal_id)> on_picker_link_done;

  // The shell cannot show the pages: from now on the routing core opens without the picker
  // what it would have taken. True for the call that made the change, false after.
  bool pages_gone();
  // The shell can show them again: the picker takes links again.
  void pages_back();

 private:
  std::mutex mutex_;
  std::condition_variable attached_;
  Shell* shell_ = nullptr;
  bool may_load_ = false;
  bool detached_ = false;
  std::atomic<bool> pages_{true};
};

}  // namespace lw
