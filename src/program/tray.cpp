#include "program/tray.h"

#include "program/app_context.h"

namespace lw {

TrayDef make_tray() {
  TrayDef tray;
  tray.id = kTrayId;
  tray.tooltip = kTrayTooltip;
  tray.menu = {MenuItem{kOpenItem, "Open Linkward"}, MenuItem{kQuitItem, "Quit"}};
  tray.use_app_icon = true;
  tray.on_event = handle_tray_event;
  tray.on_menu = handle_menu_event;
  return tray;
}

void handle_tray_event(Shell& shell, const TrayEvent& event) {
  // On release, not on press: a press may still become a drag or a double click.
  if (event.kind == TrayEventKind::kClick && event.button == MouseButton::kLeft &&
      event.state == ButtonState::kUp) {
    show_main_window(shell);
  }
}

void handle_menu_event(Shell& shell, const std::string& item_id) {
  if (item_id == kOpenItem) {
    show_main_window(shell);
  } else if (item_id == kQuitItem) {
    // Nothing is saved here: every change was written when it was made.
    shell.exit(0);
  }
}

}  // namespace lw
