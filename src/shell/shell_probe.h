// What tests and benchmarks reach of a desktop shell beyond what the program uses: the
// page's script, what a window shows and where, and its close button. A shell module
// exports it beside the shell; the program never looks it up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "shell/shell.h"

namespace lw {

class ShellProbe {
 public:
  virtual ~ShellProbe() = default;

  // Runs script as the body of an async function in a window's page; done gets what it
  // returns, awaited, as JSON text (or the error it throws). Main thread.
  virtual void run_script(const std::string& label, const std::string& script,
                          std::function<void(Result<std::string>)> done) = 0;
  // Writes what a shown window's page displays to a PNG file. Main thread. The GTK shell
  // does; the WebView2 shell takes none and gives done an error, as its tests run on a
  // stand-in for the engine that draws nothing.
  virtual void snapshot(const std::string& label, const std::string& png_path,
                        std::function<void(Status)> done) = 0;
  // Asks the window to close as its close button would: the window-event handler may
  // prevent it; a close that is not prevented hides the window. Any thread.
  virtual Status close(const std::string& label) = 0;
  // Where the window's content is now on the screen, in physical pixels. Any thread.
  virtual Result<Rect> window_rect(const std::string& label) = 0;
  // How many navigations of the window's view, in any of its frames, the shell has refused
  // so far; one the web engine keeps from starting never reaches the shell. Any thread.
  virtual Result<std::uint64_t> refused_navigations(const std::string& label) = 0;
  // Makes every wait between two tries of creating the web engine's parts this long, in
  // place of the shipped schedule, where the shell tries again. Before run.
  virtual void set_engine_retry_ms(int ms) = 0;
  // Makes the longest wait for a web engine's processes to end, where the engine does not
  // say they have, this long in place of the shipped one. Before run.
  virtual void set_engine_exit_wait_ms(int ms) = 0;
};

}  // namespace lw

// The probe of a shell that this module made; nullptr for any other.
extern "C" lw::ShellProbe* lw_shell_probe(lw::Shell* shell);
using lw_shell_probe_fn = lw::ShellProbe* (*)(lw::Shell*);
