#include "program/entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/report.h"
#include "commands/window_labels.h"
#include "routing/data_files.h"
#include "routing/launch.h"
#include "routing/routing.h"
#include "routing/state.h"
#include "program/app_context.h"
#include "program/command_line.h"
#include "program/ipc.h"
#include "program/link_journal.h"
#include "program/pages_unavailable.h"
#include "program/program_files.h"
#include "program/registration.h"
#include "program/setup.h"
#include "program/shell_host.h"
#include "program/shell_loader.h"
#include "program/single_instance.h"
#include "platform/autostart.h"
#include "platform/launch.h"
#include "platform/message.h"
#include "platform/platform.h"
#include "platform/startup.h"

namespace lw {
namespace {

constexpr int kNoRouter = 1;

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

// The router (when the shell failed to load), the channel's threads and a picker-time
// rescan may still run and use the state and the shell: the process ends here rather than
// destroy those under them.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// The running instance: links are routed as soon as the state is loaded; the desktop
// shell loads meanwhile, and only what needs a window waits for it.
int run_instance(platform::PipeListener listener, std::optional<LaunchRequest> launch,
                 const std::string& launch_id, bool hidden) {
  // A build without its shell cannot become the running instance: it ends before it takes
  // a link, touches the data files or registers itself for links it could not serve.
  std::string module = shell_module_path();
  if (!platform::path_exists(module)) {
    report_build_failure("the desktop shell " + module + " is missing: this build of Linkward is incomplete");
    return kBuildFailedStatus;
  }

  // No other thread runs yet. Browsers get the environment the user started this process
  // with, kept before the toolkit's and the engine's settings are added to it.
  platform::keep_launch_environment();
  std::vector<std::string> load_time_variables = set_shell_environment();

  std::string exe_path = program_path();
  // The router and the channel's threads use these until the process ends.
  auto& disk = *new SystemFileSystem;
  auto& files = *new DataFiles(disk);
  auto& launcher = *new SystemLauncher;
  SharedState& state = *new SharedState(files.load_app_state(exe_path));
  ShellHost& host = *new ShellHost;
  App app{state, host, files, launcher};
  // Without pages, a link that can be opened nowhere is told where a Windows user looks.
  auto& unopened = *new UnopenedLinks([](const UserMessage& message, std::function<void()> closed) {
    return platform::show_message(message.title, message.text, std::move(closed));
  });
  host.on_link_not_opened = [&unopened](const std::string& link, const std::string& why) {
    unopened.tell(link, why);
  };

  Result<AppContext> context = build_app_context();
  if (!context) {
    report_failure("create the application context", context.error());
    return kBuildFailedStatus;
  }

  // A link is answered for once it is in the journal; what an instance before this one
  // answered for and did not route is routed first. Without a journal, a start is
  // answered once its link is routed.
  auto journal = std::make_shared<LinkJournal>(data_dir());
  Result<std::vector<IpcMessage>> replay = journal->start();
  if (!replay) {
    report_failure("open the journal of links " + journal->path(), replay.error());
    journal.reset();
  }
  std::vector<IpcMessage> left = replay ? std::move(*replay) : std::vector<IpcMessage>{};
  if (journal) host.on_picker_link_done = [journal](const std::string& id) { journal->done(id); };
  // This start's own link, kept by an instance that ended before it could answer: the
  // replay opens it.
  if (std::any_of(left.begin(), left.end(), [&](const IpcMessage& m) { return m.id == launch_id; })) {
    launch.reset();
  }

  auto server = IpcServer::start(std::move(listener), {}, {}, std::move(journal), left);
  if (!server) {
    report_failure("start the channel's server", server.error());
    return kNoRouter;
  }
  RouterInputs router;
  router.launch = std::move(launch);
  router.replay = std::move(left);
  router.server = std::move(*server);
  router.show_main_window = [&host] {
    if (Shell* s = host.shell()) show_main_window(*s);
  };
  router.own_link_routed = [&host] { host.may_load_shell(); };
  std::shared_future<void> targets_ready = router.targets_ready.get_future().share();
  Result<std::unique_ptr<Router>> routing = start_router(app, std::move(router));
  if (!routing) {
    report_failure("start the link router", routing.error());
    return kNoRouter;
  }
  // The toolkit comes in only here, so that a start that hands its link over never pays
  // for loading it. The loading waits for the own link to be on its way, as the two would
  // compete for the disk and the address space; for that reason too the registration's
  // writes come after it.
  host.wait_to_load_shell();
  Result<std::unique_ptr<Shell>> shell = load_shell(module);
  (void)register_browser(exe_path);
  if (!shell) {
    report_build_failure(shell.error());
    end_process(kBuildFailedStatus);
  }
  platform::SystemAutostart autostart(platform::self_exe_path(), context->autostart_args);
  ShellApp shell_app = instance_shell_app(*context, app, host, autostart, SetupInputs{hidden, targets_ready});
  shell_app.load_time_variables = std::move(load_time_variables);
  int code = (*shell)->run(std::move(shell_app));
  // A link the channel took is routed before the process ends, without the shell, whose
  // loop is over (or never began, when its windows could not be made).
  host.detach();
  (*routing)->stop();
  end_process(code);
}

}  // namespace

int app_main() {
  const std::vector<std::string> arguments = platform::process_arguments();
  StartupOptions options = parse_command_line(arguments);

  IpcMessage message = start_message(options, arguments);
  bool unanswered = false;
  Result<platform::PipeListener> claimed = hand_over_or_claim(message, {}, &unanswered);
  if (!claimed) {
    report_not_delivered(message, claimed.error(), unanswered);
    return kNotDeliveredStatus;
  }
  if (!*claimed) return 0;
  std::optional<LaunchRequest> launch;
  if (options.link) launch = LaunchRequest{message.url, message.source, message.shift};
  bool hidden = options.background || launch.has_value();
  return run_instance(std::move(*claimed), std::move(launch), message.id, hidden);
}

}  // namespace lw
