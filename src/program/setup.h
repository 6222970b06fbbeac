// The setup hook: what turns the freshly built application into the running link router
// once the event loop starts and its windows exist.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "routing/host.h"
#include "routing/records.h"
#include "platform/autostart.h"
#include "platform/pipe.h"
#include "base/result.h"
#include "shell/shell.h"

namespace lw {

// The link of the running instance's own command line.
struct LaunchRequest {
  std::string url;
  std::optional<SourceApp> source;
  bool shift = false;
};

// What start-up hands the hook; all of it is spent by the hook.
struct SetupInputs {
  // The instance's end of the pipe, served for the life of the process by serve_pipe on
  // a thread of its own.
  platform::PipeListener listener;
  std::function<void(platform::PipeListener)> serve_pipe;
  std::optional<LaunchRequest> launch;
  // "--background" was given or a link came with the start: the main window stays hidden.
  bool hidden = false;
};

// On the main thread, once: autostart switched on at the very first start, targets
// scanned now when none are stored, the own link routed, the start-up rescan and the
// pipe server started, the tray icon made, and the main window shown unless hidden.
// An error when a thread cannot be started or the tray cannot be made.
Status setup_app(Shell& shell, platform::AutostartService& autostart, App app, SetupInputs inputs);

}  // namespace lw
