/*
 * Implements the routing core's host over a shell that may not exist yet: one mutex and one
 * condition variable guard the shell pointer, the detached flag and the leave to load the shell,
 * and every change to them wakes all waiters. A caller of shell() also releases
 * wait_to_load_shell, so whichever comes first, the routed link or a request for the shell, lets
 * loading start.
 */
#include "program/shell_host.h"

#include <string>

#include "discovery/app_info.h"
#include "discovery/rescan.h"

namespace lw {

void ShellHost::attach(Shell& shell) {
  std::lock_guard lock(mutex_);
  shell_ = &shell;
  attached_.notify_all();
}

void ShellHost::detach() {
  std::lock_guard lock(mutex_);
  shell_ = nullptr;
  detached_ = true;
  attached_.notify_all();
}

Shell* ShellHost::shell() {
  std::unique_lock lock(mutex_);
  // Asking for a missing shell also grants leave to load it; without this, this wait and
  // wait_to_load_shell could block each other forever.
  if (!shell_) {
    may_load_ = true;
    attached_.notify_all();
  }
  attached_.wait(lock, [&] { return shell_ != nullptr || detached_; });
  return shell_;
}

void ShellHost::may_load_shell() {
  std::lock_guard lock(mutex_);
  may_load_ = true;
  attached_.notify_all();
}

void ShellHost::wait_to_load_shell() {
  std::unique_lock lock(mutex_);
  attached_.wait(lock, [&] { return may_load_; });
}

void ShellHost::emit(std::string_view label, std::string_view event, std::string_view payload) {
  Shell* shell;
  {
    std::lock_guard lock(mutex_);
    // The pointer is copied under the lock and used outside it, so a slow emit never blocks attach
    // or detach.
    shell = shell_;
  }
  if (shell) shell->emit(std::string(label), std::string(event), std::string(payload));
}

std::optional<CursorPos> ShellHost::cursor_position() {
  Shell* s = shell();
  if (!s) return std::nullopt;
  Result<Point> p = s->cursor_position();
  if (!p) return std::nullopt;
  return CursorPos{p->x, p->y};
}

void ShellHost::start_picker_rescan(const App& app) {
  // A rescan that cannot start leaves the request with the targets it has.
  (void)start_refresh_picker_targets_thread(app);
}

AppInfo ShellHost::source_info(AppState& state, const SourceApp& source) {
  return make_app_info(state, source.exe, source.name, source.path);
}

bool ShellHost::pages_available() { return pages_.load(); }

// exchange makes only the first call after pages_back return true.
bool ShellHost::pages_gone() { return pages_.exchange(false); }

void ShellHost::pages_back() { pages_ = true; }

void ShellHost::link_not_opened(const std::string& link, const std::string& why) {
  if (on_link_not_opened) on_link_not_opened(link, why);
}

void ShellHost::picker_link_done(const std::string& journal_id) {
  if (on_picker_link_done) on_picker_link_done(journal_id);
}

}  // namespace lw
