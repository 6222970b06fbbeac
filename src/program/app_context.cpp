#include "program/app_context.h"

#include <optional>

#include "platform/thread.h"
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
  return app;
}

}  // namespace lw
