#include "program/app_context.h"

#include <optional>

#include "base/report.h"
#include "commands/commands.h"
#include "commands/picker_flow.h"
#include "platform/message.h"
#include "platform/thread.h"
#include "program/pages_unavailable.h"
#include "routing/data_files.h"

namespace lw {

AppContext make_app_context() {
  AppContext context;
  context.identity = AppIdentity{
      .product_name = "Linkward",
      .version = "0.1.0",
      .identifier = "app.linkward.router",
      .description = "Send every link to the right browser profile",
      .package_name = "linkward",
  };

  WindowDef main;
  main.label = kMainWindow;
  main.title = "Linkward";
  main.page = "index.html";
  main.size = {980, 680};
  main.min_size = Size{820, 560};
  main.centered = true;
  context.windows.push_back(main);

  WindowDef picker;
  picker.label = kPickerWindow;
  picker.title = "Open link with\u2026";
  picker.page = "index.html#picker";
  picker.size = {400, 420};
  picker.resizable = false;
  picker.decorations = false;
  picker.always_on_top = true;
  picker.skip_taskbar = true;
  // Each showing is for a new link: a picture left from the last one must never appear.
  picker.draws_while_hidden = true;
  context.windows.push_back(picker);

  // Both windows reach every command, the events and the drag of their window;
  // the shell grants pages from anywhere but the embedded page nothing.
  context.grants.push_back(BridgeGrant{
      .windows = {kMainWindow, kPickerWindow},
      .commands = true,
      .events = true,
      .dragging = true,
  });
  context.autostart_args = {"--background"};
  return context;
}

Result<AppContext> build_app_context() {
  std::optional<AppContext> context;
  Status ran = platform::run_on_own_stack(8u * 1024 * 1024, [&context] { context = make_app_context(); });
  if (!ran) return Error{"Could not start the context thread: " + ran.error()};
  if (!context) return Error{"The context thread made no context"};
  return std::move(*context);
}

ShellApp to_shell_app(const AppContext& context) {
  ShellApp app;
  app.identifier = context.identity.identifier;
  app.name = context.identity.product_name;
  app.windows = context.windows;
  app.grants = context.grants;
  // The web engine's data stays on this machine; the rules go on roaming with the profile.
  app.data_folder = local_data_dir();
  // Closed by an installer, it comes back as it does with the system: in the background.
  for (const std::string& arg : context.autostart_args) {
    app.restart_arguments += (app.restart_arguments.empty() ? "" : " ") + arg;
  }
  return app;
}

ShellApp instance_shell_app(const AppContext& context, App app, ShellHost& host,
                            platform::AutostartService& autostart, SetupInputs inputs) {
  ShellApp shell_app = to_shell_app(context);
  shell_app.on_command = [app, &autostart](Shell& s, CommandCall& call) {
    return dispatch_command(app, s, autostart, call);
  };
  shell_app.on_window_event = [app](Shell& s, const std::string& label, WindowEvent& event) {
    handle_window_event(app, s, label, event);
  };
  shell_app.on_setup = [&host, &autostart, app, inputs](Shell& s) {
    host.attach(s);
    return setup_app(s, autostart, app, inputs);
  };
  // Without pages the instance goes on routing; the user hears why from a message box.
  shell_app.on_pages_unavailable = [app, &host, folder = shell_app.data_folder](Shell&,
                                                                                const PagesUnavailable& why) {
    handle_pages_unavailable(app, host, why, folder, [](const UserMessage& message) {
      if (Status s = platform::show_message(message.title, message.text); !s) {
        report_failure("show a message", s.error());
      }
    });
  };
  shell_app.on_pages_available = [&host](Shell&) { host.pages_back(); };
  return shell_app;
}

}  // namespace lw
