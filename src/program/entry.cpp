#include "program/entry.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/commands.h"
#include "routing/data_files.h"
#include "commands/picker_flow.h"
#include "routing/launch.h"
#include "routing/routing.h"
#include "routing/state.h"
#include "program/app_context.h"
#include "program/command_line.h"
#include "program/ipc.h"
#include "program/program_files.h"
#include "program/registration.h"
#include "program/setup.h"
#include "program/shell_host.h"
#include "program/shell_loader.h"
#include "program/single_instance.h"
#include "platform/autostart.h"
#include "platform/platform.h"
#include "platform/startup.h"

namespace lw {
namespace {

constexpr int kBuildFailed = 101;

// What the pipe server does with each message it receives.
IpcDispatch dispatch_to(Shell& shell, App app) {
  return [&shell, app](IpcMessage message) {
    if (message.type == IpcMessage::Type::Show) {
      show_main_window(shell);
      return;
    }
    handle_incoming_link(app, std::move(message.url), std::move(message.source), message.shift);
  };
}

// The path the system starts this program by. On Linux that is the front program beside
// it, which hands links over on its own and becomes this program for everything else.
std::string program_path() {
  std::string self = platform::self_exe_path();
  if (self.ends_with(std::string("/") + kAppProgram)) {
    std::optional<std::string> front = beside_program(self, kFrontProgram);
    if (front && platform::path_exists(*front)) return *front;
  }
  return self;
}

// The running instance from the registration to the end of its event loop.
int run_instance(platform::PipeListener listener, std::optional<LaunchRequest> launch,
                 bool hidden) {
  std::string exe_path = program_path();
  (void)register_browser(exe_path);

  SystemFileSystem disk;
  DataFiles files(disk);
  SystemLauncher launcher;
  SharedState state(files.load_app_state(exe_path));

  Result<AppContext> context = build_app_context();
  if (!context) {
    std::fprintf(stderr, "Could not create the application context: %s\n",
                 context.error().c_str());
    return kBuildFailed;
  }

  // The toolkit comes in only here, so that a start that hands its link over never
  // pays for loading it.
  Result<std::unique_ptr<Shell>> shell = load_shell();
  if (!shell) {
    std::fprintf(stderr, "error while building Linkward: %s\n", shell.error().c_str());
    return kBuildFailed;
  }
  Shell& sh = **shell;
  ShellHost host(sh);
  App app{state, host, files, launcher};

  platform::SystemAutostart autostart(platform::self_exe_path(), context->autostart_args);

  ShellApp shell_app = to_shell_app(*context);
  shell_app.on_command = [app, &autostart](Shell& s, CommandCall& call) {
    return dispatch_command(app, s, autostart, call);
  };
  shell_app.on_window_event = [app](Shell& s, const std::string& label, WindowEvent& event) {
    handle_window_event(app, s, label, event);
  };
  // The hook runs once; its inputs are spent there.
  auto inputs = std::make_shared<SetupInputs>();
  inputs->listener = std::move(listener);
  inputs->serve_pipe = [dispatch = dispatch_to(sh, app)](platform::PipeListener l) {
    ipc_server_loop(std::move(l), dispatch);
  };
  inputs->launch = std::move(launch);
  inputs->hidden = hidden;
  shell_app.on_setup = [app, inputs, &autostart](Shell& s) {
    return setup_app(s, autostart, app, std::move(*inputs));
  };

  int code = sh.run(std::move(shell_app));
  // The pipe server and any rescan still run on threads of their own and use the state
  // and the shell: end the process here rather than destroy those under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int app_main() {
  StartupOptions options = parse_command_line(platform::process_arguments());

  IpcMessage message = start_message(options);
  std::optional<LaunchRequest> launch;
  if (options.link) launch = LaunchRequest{message.url, message.source, message.shift};

  platform::allow_any_foreground();
  if (send_to_running_instance(message)) return 0;

  Result<platform::PipeListener> listener = create_instance_listener();
  if (!listener) {
    // Another start is becoming the instance right now; it will serve us shortly.
    (void)retry_hand_over(message);
    return 0;
  }
  bool hidden = options.background || launch.has_value();
  return run_instance(std::move(*listener), std::move(launch), hidden);
}

}  // namespace lw
