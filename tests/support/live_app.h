// The whole running instance in this process: the real GTK shell and page, the real
// command handler, window-event handler, setup hook and tray, in a sandbox of its own
// (data files, registry stand-in, autostart folder), with lw_recorder as the one
// registered browser. The shell's loop runs on a thread of its own; the caller drives it
// from outside as the pipe server would.
#pragma once

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "commands/commands.h"
#include "routing/data_files.h"
#include "discovery/rescan.h"
#include "commands/picker_flow.h"
#include "routing/state.h"
#include "program/app_context.h"
#include "program/setup.h"
#include "program/shell_host.h"
#include "program/shell_loader.h"
#include "platform/autostart.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "support/sandbox.h"
#include "support/shell_probe.h"
#include "support/test_util.h"
#include "support/test_parts.h"
#include "support/wait_until.h"

namespace lw::testing {

using namespace std::chrono_literals;

struct LiveApp {
  Sandbox dir;
  std::unique_ptr<ScopedEnv> recorder_env;
  std::unique_ptr<Shell> shell;
  ShellProbe* probe = nullptr;
  std::unique_ptr<platform::SystemAutostart> autostart;
  std::unique_ptr<SharedState> state;
  std::unique_ptr<ShellHost> host;
  testing::TestParts parts;
  std::thread loop;
  std::future<int> exit_code;
  std::string recorder_out;
  std::string recorder_id;
  // The picker page asks for the pending request once its view is mounted and listening.
  std::shared_ptr<std::atomic<bool>> picker_mounted = std::make_shared<std::atomic<bool>>(false);

  App app() { return App{*state, *host, parts.files, parts.launcher}; }

  // Loads the shell and runs it until the setup hook has returned and both pages have
  // loaded; an error text when any of that fails.
  std::string start(bool hidden) {
    recorder_out = dir.path("launches.jsonl");
    recorder_env = std::make_unique<ScopedEnv>("LW_RECORDER_OUT", recorder_out);
    const std::string client = "Software\\Clients\\StartMenuInternet\\Recorder";
    if (platform::write_registry_value(platform::RegRoot::kCurrentUser, client + "\\shell\\open\\command",
                                       std::nullopt, platform::RegValue::string("\"" LW_RECORDER_EXE "\""))) {
      return "could not register the recorder";
    }
    recorder_id = "exe:" + std::string(LW_RECORDER_EXE);
    for (char& c : recorder_id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    auto loaded = load_shell(LW_SHELL_MODULE);
    if (!loaded) return loaded.error();
    shell = std::move(*loaded);
    auto probed = probe_shell(LW_SHELL_MODULE, *shell);
    if (!probed) return probed.error();
    probe = *probed;
    state = std::make_unique<SharedState>(parts.files.load_app_state(platform::self_exe_path()));
    host = std::make_unique<ShellHost>(*shell);
    // What the router does first at a start without targets.
    (void)rescan_if_no_targets(app());

    AppContext context = make_app_context();
    autostart =
        std::make_unique<platform::SystemAutostart>(platform::self_exe_path(), context.autostart_args);
    ShellApp shell_app = to_shell_app(context);
    // As the running instance loads its shell.
    shell_app.load_time_variables = set_shell_environment();
    App a = app();
    Shell& s = *shell;
    platform::AutostartService& as = *autostart;
    shell_app.on_command = [a, &as, mounted = picker_mounted](Shell& sh, CommandCall& call) {
      if (call.window == kPickerWindow && call.name == "picker_pending") *mounted = true;
      return dispatch_command(a, sh, as, call);
    };
    shell_app.on_window_event = [a](Shell& sh, const std::string& label, WindowEvent& event) {
      handle_window_event(a, sh, label, event);
    };
    auto set_up = std::make_shared<std::promise<Status>>();
    auto set_up_done = set_up->get_future();
    shell_app.on_setup = [a, &as, set_up, hidden](Shell& sh) -> Status {
      Status st = setup_app(sh, as, a, SetupInputs{hidden, {}});
      set_up->set_value(st);
      return st;
    };
    std::packaged_task<int()> run(
        [&s, shell_app = std::move(shell_app)]() mutable { return s.run(std::move(shell_app)); });
    exit_code = run.get_future();
    loop = std::thread(std::move(run));
    if (set_up_done.wait_for(60s) != std::future_status::ready) return "the setup hook never ran";
    if (Status st = set_up_done.get(); !st) return "setup failed: " + st.error();
    for (const char* label : {kMainWindow, kPickerWindow}) {
      if (!wait_until([&] { return eval(label, "return document.readyState") == "\"complete\""; }, 30s)) {
        return std::string(label) + " never loaded";
      }
    }
    if (!wait_until([&] { return picker_mounted->load(); }, 30s)) {
      return "the picker view never mounted";
    }
    return "";
  }

  // The loop's exit code once it has ended, or -1 when it has not within the limit.
  int wait_exit(std::chrono::seconds limit = 20s) {
    if (exited) return *exited;
    if (exit_code.wait_for(limit) != std::future_status::ready) return -1;
    if (loop.joinable()) loop.join();
    exited = exit_code.get();
    return *exited;
  }
  std::optional<int> exited;

  // Runs fn on the loop's thread and waits for it.
  void on_loop(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    shell->post([fn, done] {
      fn();
      done->set_value();
    });
    f.wait_for(20s);
  }

  // The page's answer to an async function body, as JSON text, or "error: <text>".
  std::string eval(const std::string& label, const std::string& body) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto f = answer->get_future();
    shell->post([this, label, body, answer] {
      probe->run_script(label, body, [answer](Result<std::string> r) {
        answer->set_value(r.ok() ? r.value() : "error: " + r.error());
      });
    });
    if (f.wait_for(20s) != std::future_status::ready) return "error: no answer";
    return f.get();
  }

  bool visible(const char* label) {
    auto v = shell->is_visible(label);
    return v.ok() && *v;
  }

  std::optional<PickerRequest> pending() {
    StateLock lock(state->mutex);
    return state->state.pending;
  }
};

}  // namespace lw::testing
