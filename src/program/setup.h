// What turns a freshly claimed channel into the running link router. The work that needs
// no window starts at once, on a router thread, so that the first link does not wait for
// the toolkit; the setup hook does the rest once the event loop starts and the windows
// exist.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <thread>

#include "routing/host.h"
#include "routing/records.h"
#include "platform/autostart.h"
#include "program/single_instance.h"
#include "base/result.h"
#include "shell/shell.h"

namespace lw {

// The link of the running instance's own command line.
struct LaunchRequest {
  std::string url;
  std::optional<SourceApp> source;
  bool shift = false;
};

// What the router thread is given; all of it is spent there.
struct RouterInputs {
  std::optional<LaunchRequest> launch;
  // Links an earlier instance answered for and ended before routing, left in its journal;
  // routed first, each once, and then told to the server as routed.
  std::vector<IpcMessage> replay;
  // Served for the life of the router.
  std::unique_ptr<IpcServer> server;
  // For a `show` message; it may wait for the shell.
  std::function<void()> show_main_window;
  // Told once the targets are stored that a first start scans for before its own link.
  std::promise<void> targets_ready;
  // Called once the own link is routed (at once without one).
  std::function<void()> own_link_routed;
};

// The router's thread, with the channel it reads and the start-up rescan it started.
class Router {
 public:
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Closes the channel, whose messages already taken are still routed, and returns once
  // the router has finished them and the start-up rescan, and its thread has ended. Later
  // calls do nothing.
  void stop();

 private:
  explicit Router(std::unique_ptr<IpcServer> server);
  friend Result<std::unique_ptr<Router>> start_router(App app, RouterInputs inputs);

  std::unique_ptr<IpcServer> server_;
  std::thread thread_;
};

// On a thread of its own, until stopped: targets scanned first when none are stored, so
// that the own link finds some; the own link routed; the start-up rescan started when
// targets were stored; then every message the channel takes, in order, so that the own
// link comes before any handed-over one. Returns once the thread runs; an error when it
// cannot be started.
Result<std::unique_ptr<Router>> start_router(App app, RouterInputs inputs);

// What start-up hands the setup hook.
struct SetupInputs {
  // "--background" was given or a link came with the start: the main window stays hidden.
  bool hidden = false;
  // The main window opens with the targets a first start scans for; invalid: no wait.
  std::shared_future<void> targets_ready;
};

// On the main thread, once the windows exist: autostart switched on at the very first
// start, the tray icon made, and the main window shown unless hidden. An error when the
// tray cannot be made.
Status setup_app(Shell& shell, platform::AutostartService& autostart, App app, SetupInputs inputs);

}  // namespace lw
