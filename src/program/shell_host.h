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
  // Both outlive the host.
  ShellHost(Shell& shell, SharedState& state) : shell_(shell), state_(state) {}

  void emit(std::string_view label, std::string_view event, std::string_view payload) override;
  std::optional<CursorPos> cursor_position() override;
  void start_picker_rescan() override;

 private:
  Shell& shell_;
  SharedState& state_;
};

}  // namespace lw
