/*
 * Brings the main window to the front with three shell calls whose failures are ignored.
 */
#include "commands/window_labels.h"

namespace lw {

void show_main_window(Shell& shell) {
  if (!shell.has_window(kMainWindow)) return;
  (void)shell.unminimize(kMainWindow);
  (void)shell.show(kMainWindow);
  (void)shell.focus(kMainWindow);
}

}  // namespace lw
