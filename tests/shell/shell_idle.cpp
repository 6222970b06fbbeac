// Runs the shell with both windows loaded and hidden, as the running instance idles,
// for bench/shell_memory.sh. Prints "ready" once both pages have loaded, then waits
// until stdin closes; "show picker" shows the picker and reports how long it took until
// the page drew its first frame on screen.
#include <chrono>
#include <future>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "fake_program.h"
#include "program/app_context.h"
#include "program/shell_loader.h"
#include "support/shell_probe.h"

namespace {
std::chrono::steady_clock::time_point g_show_started;
}

int main() {
  using namespace lw;
  auto loaded = load_shell(LW_SHELL_MODULE);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  Shell& shell = **loaded;
  auto probed = testing::probe_shell(LW_SHELL_MODULE, shell);
  if (!probed) {
    std::fprintf(stderr, "%s\n", probed.error().c_str());
    return 1;
  }
  ShellProbe& probe = **probed;
  ShellApp app = to_shell_app(make_app_context());
  app.on_command = [](Shell&, CommandCall& call) {
    if (call.name == "painted") {
      call.reply(std::string("null"));
      if (g_show_started == std::chrono::steady_clock::time_point{}) return true;
      std::printf("shown %.1f ms\n", std::chrono::duration<double, std::milli>(
                                           std::chrono::steady_clock::now() - g_show_started).count());
      std::fflush(stdout);
      g_show_started = {};
      return true;
    }
    std::string answer = fake::sample_answer(call.name);
    if (answer.empty()) return false;
    call.reply(answer);
    return true;
  };
  app.on_setup = [&probe](Shell& shell) -> Status {
    std::thread([&shell, &probe] {
      for (const char* label : {kMainWindow, kPickerWindow}) {
        for (;;) {
          std::promise<bool> done;
          shell.post([&] {
            probe.run_script(label, "return document.readyState === 'complete'",
                             [&](Result<std::string> r) { done.set_value(r.ok() && r.value() == "true"); });
          });
          if (done.get_future().get()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      // The page reports its first frame after it became visible.
      shell.post([&probe] {
        probe.run_script(kPickerWindow,
                         "document.addEventListener('visibilitychange', () => {"
                         "  if (document.visibilityState === 'visible')"
                         "    requestAnimationFrame(() => __LINKWARD__.invoke('painted', {}));"
                         "}); return true",
                         [](Result<std::string>) {});
      });
      std::printf("ready\n");
      std::fflush(stdout);
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line.rfind("hide ", 0) == 0) (void)shell.hide(line.substr(5));
        if (line.rfind("show ", 0) == 0) {
          g_show_started = std::chrono::steady_clock::now();
          (void)shell.show(line.substr(5));
        }
      }
      shell.exit(0);
    }).detach();
    return {};
  };
  return shell.run(std::move(app));
}
