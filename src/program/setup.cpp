#include "program/setup.h"

#include <system_error>
#include <thread>
#include <utility>

#include "routing/data_files.h"
#include "discovery/rescan.h"
#include "routing/routing.h"
#include "routing/state.h"
#include "program/app_context.h"
#include "program/tray.h"

namespace lw {

namespace {

// Only the very first start switches autostart on; after that the entry is the user's
// to keep or remove, so the flag is set even when enabling failed.
void autostart_once(platform::AutostartService& autostart, App app) {
  StateLock lock(app.state.mutex);
  Config& config = app.state.state.config;
  if (config.autostartSet) return;
  (void)autostart.enable();
  config.autostartSet = true;
  (void)app.files.write_config(config);
}

std::size_t stored_target_count(App app) {
  StateLock lock(app.state.mutex);
  return app.state.state.targets.size();
}

Status start_pipe_server(SetupInputs& inputs) {
  try {
    std::thread([serve = std::move(inputs.serve_pipe), listener = std::move(inputs.listener)]() mutable {
      if (serve) serve(std::move(listener));
    }).detach();
  } catch (const std::system_error& e) {
    return Error{std::string("Could not start the pipe server: ") + e.what()};
  }
  return {};
}

}  // namespace

Status setup_app(Shell& shell, platform::AutostartService& autostart, App app, SetupInputs inputs) {
  autostart_once(autostart, app);

  // The first start has nothing to offer yet: scan now, so that its own link already
  // finds targets. Later starts route with what is stored and refresh behind it.
  std::size_t stored = stored_target_count(app);
  if (stored == 0) (void)rescan_targets(app);

  // Routed before the pipe server runs, so the own link comes before any handed-over one.
  if (inputs.launch) {
    LaunchRequest& launch = *inputs.launch;
    handle_incoming_link(app, std::move(launch.url), std::move(launch.source), launch.shift);
  }

  if (stored != 0 && !start_refresh_targets_thread(app)) {
    return Error{"Could not start the target rescan"};
  }
  if (Status s = start_pipe_server(inputs); !s) return s;
  if (Status s = shell.create_tray(make_tray()); !s) return s;
  if (!inputs.hidden) show_main_window(shell);
  return {};
}

}  // namespace lw
