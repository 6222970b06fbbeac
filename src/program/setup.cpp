#include "program/setup.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/report.h"
#include "routing/data_files.h"
#include "discovery/rescan.h"
#include "routing/routing.h"
#include "routing/state.h"
#include "program/app_context.h"
#include "program/tray.h"
#include "url/url.h"

namespace lw {

namespace {

// Only the very first start switches autostart on; after that the entry is the user's
// to keep or remove, so the flag is set even when enabling failed. A config.json that is
// there but cannot be read tells nothing of a first start, and the entry stays as the
// user left it.
void autostart_once(platform::AutostartService& autostart, App app) {
  StateLock lock(app.state.mutex);
  Config& config = app.state.state.config;
  if (config.autostartSet) return;
  if (!app.files.config_unreadable()) (void)autostart.enable();
  config.autostartSet = true;
  (void)app.files.write_config(config);
}

bool has_targets(App app) {
  StateLock lock(app.state.mutex);
  return !app.state.state.targets.empty();
}

// The start-up rescan, made now but held back until `go`: loading the desktop shell
// holds the lock that making a thread takes, so the router makes it before that begins.
std::thread prepare_rescan(App app, std::shared_future<void> go) {
  if (std::optional<std::thread> rescan = start_refresh_targets_thread(app, std::move(go))) {
    return std::move(*rescan);
  }
  // As for any thread of the start-up that cannot be made: the program ends, saying so.
  report_failure("start the target rescan");
  std::fflush(nullptr);
  std::_Exit(1);
}

// A link waiting in the picker stays in the journal until the picker is done with it
// (Host::picker_link_done), so that an instance that ends meanwhile leaves it to the next.
void settle(IpcServer& server, const IpcMessage& message, bool waits_in_picker) {
  if (waits_in_picker) {
    server.waits(message);
  } else {
    server.routed(message);
  }
}

void route(App app, RouterInputs& inputs, IpcServer& server, std::promise<void>& running) {
  // The URL parser keeps buffers per thread, and a thread's first use of them registers
  // their cleanup under the dynamic loader's lock, which loading the desktop shell holds
  // for as long as that takes: this thread takes them before the loading starts.
  (void)parse_url("https://linkward.invalid/");
  // The first start has nothing to offer yet: it scans before its own link, so that the
  // link already finds targets. Later starts route with what is stored and refresh
  // behind it.
  bool stored = has_targets(app);
  std::promise<void> own_link_routed;
  std::thread rescan;
  if (stored) rescan = prepare_rescan(app, own_link_routed.get_future().share());
  running.set_value();

  if (!stored) (void)rescan_targets(app);
  inputs.targets_ready.set_value();
  for (IpcMessage& message : inputs.replay) {
    // Should this instance end between the launch and the journal's entry going, the
    // next instance opens the link again: the one way a link is opened twice.
    settle(server, message, handle_incoming_link(app, message.url, message.source, false, message.id));
  }
  if (inputs.launch) {
    LaunchRequest& own = *inputs.launch;
    handle_incoming_link(app, std::move(own.url), std::move(own.source), own.shift);
  }
  own_link_routed.set_value();
  if (inputs.own_link_routed) inputs.own_link_routed();

  while (std::optional<IpcMessage> message = server.next()) {
    if (message->type == IpcMessage::Type::kShow) {
      inputs.show_main_window();
    } else {
      // As above, a link launched here is opened again should the instance end now.
      settle(server, *message,
             handle_incoming_link(app, message->url, message->source, message->shift, message->id));
    }
  }
  if (rescan.joinable()) rescan.join();
}

}  // namespace

Router::Router(std::unique_ptr<IpcServer> server) : server_(std::move(server)) {}

Router::~Router() { stop(); }

void Router::stop() {
  if (!thread_.joinable()) return;
  // Closed first, so that what the channel took and answered for is still routed.
  server_->close();
  thread_.join();
}

Result<std::unique_ptr<Router>> start_router(App app, RouterInputs inputs) {
  IpcServer& server = *inputs.server;
  std::unique_ptr<Router> router(new Router(std::move(inputs.server)));
  std::promise<void> running;
  std::future<void> started = running.get_future();
  try {
    router->thread_ =
        std::thread([app, &server, inputs = std::move(inputs), running = std::move(running)]() mutable {
          route(app, inputs, server, running);
        });
  } catch (const std::system_error& e) {
    return Error{e.what()};
  }
  started.wait();
  return router;
}

Status setup_app(Shell& shell, platform::AutostartService& autostart, App app, SetupInputs inputs) {
  autostart_once(autostart, app);
  if (Status s = shell.create_tray(make_tray()); !s) return s;
  if (!inputs.hidden) {
    if (inputs.targets_ready.valid()) inputs.targets_ready.wait();
    show_main_window(shell);
  }
  return {};
}

}  // namespace lw
