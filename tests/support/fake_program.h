// A stand-in for the program behind a shell: sample answers to the commands the page makes
// at start, so the windows show what they would in use, a few commands that answer in
// each way a command can, and the window events, recorded.
#pragma once

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program/app_context.h"
#include "shell/shell.h"

namespace lw::fake {

inline const char* const kTargets = R"([
  {"id":"chromium:Default","family":"chromium","browserName":"Chrome","profileName":"Work",
   "account":"ada@example.com","exe":"/usr/bin/true","args":["--profile-directory=Default"],
   "color":"#2563eb","avatar":null,"icon":null},
  {"id":"firefox:home","family":"firefox","browserName":"Firefox","profileName":"Home",
   "account":null,"exe":"/usr/bin/true","args":["-P","home"],"color":"#f97316","avatar":null,"icon":null}
])";

inline std::string state_snapshot() {
  return std::string(
             R"({"config":{"rules":[],"fallback":null,"cleanLinks":true,"siteRulesFirst":true,)"
             R"("shiftToPick":true,"hiddenTargets":[],"knownApps":[],"onboarded":true,"autostartSet":true},)"
             R"("targets":)") +
         kTargets + R"(,"history":[],"apps":[],"isDefault":true,"autostart":true,"platform":"windows"})";
}

inline std::string picker_request() {
  return std::string(
             R"({"id":1,"url":"https://example.com/some/page","host":"example.com","source":null,"targets":)") +
         kTargets + "}";
}

// The sample answer to a command the page sends on its own, or "" for others.
inline std::string sample_answer(const std::string& name) {
  if (name == "get_state") return state_snapshot();
  if (name == "picker_pending") return picker_request();
  if (name == "picker_ready" || name == "save_config") return "null";
  return "";
}

// The commands beside the sample answers: "echo" answers with the window and the
// arguments, "fail" with an error whose text has quotes, "slow" from another thread a
// little later, and "drop" never.
inline bool commands(Shell&, CommandCall& call) {
  using nlohmann::json;
  if (call.name == "echo") {
    call.reply(json{{"window", call.window}, {"args", json::parse(call.args_json)}}.dump());
  } else if (call.name == "fail") {
    call.reply(Error{"it failed: \"quoted\""});
  } else if (call.name == "slow") {
    std::thread([reply = call.reply] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      reply(std::string("[1,2,3]"));
    }).detach();
  } else if (std::string sample = sample_answer(call.name); !sample.empty()) {
    call.reply(sample);
  } else if (call.name != "drop") {
    return false;
  }
  return true;
}

// The program's windows with the fake commands; the window events are recorded and, as the
// program does, a close is a hide.
class Program {
 public:
  // The shell's application; this program outlives the shell's loop.
  ShellApp app() {
    ShellApp app = to_shell_app(make_app_context());
    app.on_command = [this](Shell& shell, CommandCall& call) {
      {
        std::lock_guard lock(mu_);
        calls_.emplace_back(call.window, call.name);
      }
      return commands(shell, call);
    };
    app.on_window_event = [this](Shell& shell, const std::string& label, WindowEvent& event) {
      {
        std::lock_guard lock(mu_);
        events_.emplace_back(label, event);
      }
      if (event.kind == WindowEventKind::kCloseRequested) {
        event.prevent_close = true;
        (void)shell.hide(label);
      }
    };
    return app;
  }

  // The commands called (window, name) and the window events (label, event) since the
  // last forget, oldest first.
  std::vector<std::pair<std::string, std::string>> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::pair<std::string, WindowEvent>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void forget() {
    std::lock_guard lock(mu_);
    calls_.clear();
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> calls_;
  std::vector<std::pair<std::string, WindowEvent>> events_;
};

}  // namespace lw::fake
