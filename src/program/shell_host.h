// The routing core's window on the desktop: events and the cursor through the shell, and
// the picker-time rescan on a thread of its own.
#pragma once

#include <optional>
#include <string_view>

#include "routing/host.h"
#include "routing/state.h"
#include "shell/shell.h"

namespace lw {

class ShellHost final : public Host {
 public:
  // The shell outlives the host.
  explicit ShellHost(Shell& shell) : shell_(shell) {}

  void emit(std::string_view label, std::string_view event, std::string_view payload) override;
  std::optional<CursorPos> cursor_position() override;
  void start_picker_rescan(const App& app) override;

 private:
  Shell& shell_;
};

}  // namespace lw
