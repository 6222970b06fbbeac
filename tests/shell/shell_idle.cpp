// Runs the shell with both windows loaded and hidden, as the running instance idles,
// for bench/shell_memory.sh. Prints "ready" once both pages have loaded, then waits
// until stdin closes; "show <label>" shows a window and reports how long it took.
#include <chrono>
#include <future>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "fake_program.h"
#include "lib/app_context.h"
#include "lib/shell_loader.h"

int main() {
  using namespace lw;
  auto loaded = load_shell(LW_SHELL_MODULE);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  Shell& shell = **loaded;
  ShellApp app = to_shell_app(make_app_context());
  app.on_command = [](Shell&, CommandCall& call) {
    std::string answer = fake::sample_answer(call.name);
    if (answer.empty()) return false;
    call.reply(answer);
    return true;
  };
  app.on_setup = [](Shell& shell) -> Status {
    std::thread([&shell] {
      for (const char* label : {kMainWindow, kPickerWindow}) {
        for (;;) {
          std::promise<bool> done;
          shell.post([&] {
            shell.run_script(label, "return document.readyState === 'complete'",
                             [&](Result<std::string> r) { done.set_value(r.ok() && r.value() == "true"); });
          });
          if (done.get_future().get()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      std::printf("ready\n");
      std::fflush(stdout);
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line.rfind("hide ", 0) == 0) (void)shell.hide(line.substr(5));
        if (line.rfind("show ", 0) == 0) {
          std::string label = line.substr(5);
          auto start = std::chrono::steady_clock::now();
          (void)shell.show(label);
          // Shown for the user once the page itself sees it visible.
          for (;;) {
            std::promise<bool> done;
            shell.post([&] {
              shell.run_script(label, "return document.visibilityState",
                               [&](Result<std::string> r) { done.set_value(r.ok() && r.value() == "\"visible\""); });
            });
            if (done.get_future().get()) break;
          }
          std::printf("shown %.1f ms\n", std::chrono::duration<double, std::milli>(
                                             std::chrono::steady_clock::now() - start).count());
          std::fflush(stdout);
        }
      }
      shell.exit(0);
    }).detach();
    return {};
  };
  return shell.run(std::move(app));
}
