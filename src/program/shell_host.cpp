#include "program/shell_host.h"

#include <string>

#include "discovery/rescan.h"

namespace lw {

void ShellHost::emit(std::string_view label, std::string_view event, std::string_view payload) {
  shell_.emit(std::string(label), std::string(event), std::string(payload));
}

std::optional<CursorPos> ShellHost::cursor_position() {
  Result<Point> p = shell_.cursor_position();
  if (!p) return std::nullopt;
  return CursorPos{p->x, p->y};
}

void ShellHost::start_picker_rescan(const App& app) {
  // A rescan that cannot start leaves the request with the targets it has.
  (void)start_refresh_picker_targets_thread(app);
}

}  // namespace lw
