// The program's static description for the desktop shell: its identity, its two
// windows, and what their page may do.
#pragma once

#include <string>
#include <vector>

#include "commands/window_labels.h"
#include "base/result.h"
#include "platform/autostart.h"
#include "program/setup.h"
#include "program/shell_host.h"
#include "routing/host.h"
#include "shell/shell.h"

namespace lw {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppIdentity identity;
  std::vector<WindowDef> windows;
  std::vector<BridgeGrant> grants;
  std::vector<std::string> autostart_args;  // what the start-with-the-system entry passes
};

// Made from constant data only.
AppContext make_app_context();

// make_app_context on a thread of its own with an 8 MiB stack, waited for; an error
// when that thread cannot be started.
Result<AppContext> build_app_context();

// The shell's description of the application, handlers still to be filled in; its data
// folder is Linkward's local one (local_data_dir).
ShellApp to_shell_app(const AppContext& context);

// The running instance's application: to_shell_app's, with the program's handlers for the
// page's commands and the windows' events, the setup hook that gives host its shell, and
// the pages' outage (told in a message) and return. app, host and autostart outlive the
// shell's loop.
ShellApp instance_shell_app(const AppContext& context, App app, ShellHost& host,
                            platform::AutostartService& autostart, SetupInputs inputs);

}  // namespace lw
