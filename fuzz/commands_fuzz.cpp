// The page's commands with arbitrary names and arguments: each line of the input is one
// call, "<name> <arguments>", made in order on a fresh state; a name beginning with "@"
// sends the rest of the line over the pipe's wire format to the router as an incoming
// link instead ("shift" in the name holds Shift, "slack" gives it a source application),
// so that picker requests arise for the picker's commands to answer.
//
// Every command answers exactly once and a name that is no command never; success
// answers and event payloads are JSON; an argument error names its key and command and
// leaves the state, the windows and the launcher alone; the pure queries answer the same
// without arguments; a saved configuration is what config.json then holds; and every
// launch hands a routable link to a target's program.
//
// Nothing starts a process: the launcher is a recorder, the windows are the tests' fake
// shell, and the data folder, the registry stand-in and the home folders are a scratch
// folder made here and removed at exit.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "discovery/app_info.h"
#include "discovery/rescan.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "program/ipc.h"
#include "routing/data_files.h"
#include "routing/launch.h"
#include "routing/routing.h"
#include "routing/state.h"
#include "support/fake_autostart.h"
#include "support/fake_shell.h"
#include "support/sandbox.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void fail_setup(const char* what) {
  std::fprintf(stderr, "commands_fuzz: %s\n", what);
  std::abort();
}

constexpr std::string_view kCommands[] = {
    "get_state",          "save_config",           "test_target",   "clear_history",
    "is_default_browser", "open_default_settings", "set_autostart", "picker_pending",
    "picker_ready",       "picker_choose",         "picker_cancel", "running_apps",
    "refresh_targets",    "show_main_window",
};
constexpr std::string_view kWithArguments[] = {"save_config", "test_target", "set_autostart", "picker_ready",
                                               "picker_choose"};
constexpr std::string_view kPureQueries[] = {"get_state", "picker_pending", "is_default_browser"};
constexpr std::string_view kSlow[] = {"running_apps", "refresh_targets"};
constexpr std::size_t kMaxCalls = 32;

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::ranges::find(names, name) != std::end(names);
}

// The scratch folder, removed at exit.
std::unique_ptr<lw::testing::Sandbox> g_sandbox;
std::string g_root;
lw::AppState* g_template = nullptr;
std::atomic<int> g_launches{0};

// Starts nothing: checks what would have been started.
class CheckingLauncher : public lw::Launcher {
 public:
  lw::Status start(const std::string& program, const std::vector<std::string>& args) override {
    check(!args.empty() && lw::is_routable_link(args.back()));
    check(program.starts_with(g_root));
    ++g_launches;
    // One target's browser refuses to start, for the paths that must keep its link.
    if (program.ends_with("broken.exe")) return lw::Error{"refused"};
    return {};
  }
};

// The data files without the flush: the inputs write many, and none must survive a crash.
lw::SystemFileSystem g_disk{false};
lw::DataFiles g_files{g_disk};
CheckingLauncher g_launcher;

class CheckingHost : public lw::Host {
 public:
  void emit(std::string_view, std::string_view, std::string_view payload) override {
    check(nlohmann::json::accept(payload));
  }
  std::optional<lw::CursorPos> cursor_position() override { return lw::CursorPos{640, 400}; }
  // A picker-time rescan would outlive the input's state; the refresh command covers it.
  void start_picker_rescan(const lw::App&) override {}
  lw::AppInfo source_info(lw::AppState& state, const lw::SourceApp& source) override {
    return lw::make_app_info(state, source.exe, source.name, source.path);
  }
  bool pages_available() override { return true; }
  void link_not_opened(const std::string&, const std::string&) override {}
};

struct Answer {
  std::mutex mutex;
  std::condition_variable answered;
  int count = 0;
  std::optional<lw::Result<std::string>> result;
};

// What an argument error must leave as it was.
struct Observed {
  lw::Config config;
  std::optional<std::uint64_t> pending;
  std::size_t history = 0;
  std::size_t window_calls = 0;
  int launches = 0;
  bool operator==(const Observed&) const = default;
};

class Session {
 public:
  Session() : state_(*g_template), app_{state_, host_, g_files, g_launcher} {
    shell_.monitor = lw::Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.25};
  }

  void run(std::string_view line) {
    std::size_t space = line.find(' ');
    std::string name(line.substr(0, space));
    std::string rest(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
    if (name.starts_with('@')) {
      std::optional<lw::SourceApp> source;
      if (name.find("slack") != std::string::npos) {
        source = lw::SourceApp{"slack.exe", g_root + "/apps/slack.exe", "Slack"};
      }
      // Links reach the router only through the pipe, whose reader refuses what is not
      // UTF-8 (the command line's own link is the URL parser's ASCII).
      auto delivered = lw::decode_ipc_message(lw::encode_ipc_message(
          lw::IpcMessage::route(rest, source, name.find("shift") != std::string::npos)));
      if (delivered) lw::handle_incoming_link(app_, delivered->url, delivered->source, delivered->shift);
      return;
    }
    std::shared_ptr<Answer> answer = call(name, rest);
    if (!answer || !listed(kPureQueries, name)) return;
    std::shared_ptr<Answer> plain = call(name, "{}");
    check(*answer->result && *plain->result && **answer->result == **plain->result);
  }

  // No slow command may answer twice, however late.
  ~Session() {
    for (const auto& answer : answers_) {
      std::lock_guard lock(answer->mutex);
      check(answer->count == 1);
    }
  }

 private:
  Observed observe() {
    std::lock_guard lock(state_.mutex);
    std::lock_guard calls(shell_.mutex);
    const lw::AppState& s = state_.state;
    return {s.config, s.pending ? std::optional(s.pending->id) : std::nullopt, s.history.size(),
            shell_.calls.size(), g_launches.load()};
  }

  std::shared_ptr<Answer> call(const std::string& name, const std::string& args) {
    auto answer = std::make_shared<Answer>();
    lw::CommandCall call;
    call.name = name;
    call.args_json = args;
    call.window = "main";
    call.reply = [answer](lw::Result<std::string> result) {
      std::lock_guard lock(answer->mutex);
      ++answer->count;
      answer->result = std::move(result);
      answer->answered.notify_all();
    };
    Observed before = observe();
    bool handled = lw::dispatch_command(app_, shell_, autostart_, call);
    check(handled == listed(kCommands, name));
    std::unique_lock lock(answer->mutex);
    if (!handled) {
      check(answer->count == 0);
      return nullptr;
    }
    answers_.push_back(answer);
    if (listed(kSlow, name)) answer->answered.wait(lock, [&] { return answer->count > 0; });
    check(answer->count == 1);
    const lw::Result<std::string>& result = *answer->result;
    lock.unlock();

    if (result) {
      check(nlohmann::json::accept(*result));
      if (name == "save_config") check_saved_config();
    } else if (result.error().starts_with("invalid args `")) {
      check(listed(kWithArguments, name));
      check(result.error().find("` for command `" + name + "`: ") != std::string::npos);
      check(observe() == before);
    } else {
      check(!result.error().empty());
    }
    return answer;
  }

  void check_saved_config() {
    auto text = lw::platform::read_file(lw::data_dir() + "/config.json");
    check(text.ok());
    auto stored = lw::read_config(*text);
    std::lock_guard lock(state_.mutex);
    check(stored && *stored == state_.state.config);
  }

  lw::SharedState state_;
  CheckingHost host_;
  lw::App app_;
  lw::testing::FakeShell shell_;
  lw::testing::FakeAutostart autostart_;
  std::vector<std::shared_ptr<Answer>> answers_;
};

void touch(const std::string& rel, const std::string& content = "") {
  try {
    g_sandbox->write(rel, content);
  } catch (const std::exception&) {
    fail_setup("cannot write the scratch folder");
  }
}

void register_browser(const std::string& name, const std::string& exe) {
  const std::string key = "Software\\Clients\\StartMenuInternet\\" + name;
  using lw::platform::RegRoot;
  using lw::platform::RegValue;
  if (lw::platform::write_registry_value(RegRoot::kCurrentUser, key, std::nullopt, RegValue::string(name)) ||
      lw::platform::write_registry_value(RegRoot::kCurrentUser, key + "\\shell\\open\\command", std::nullopt,
                                         RegValue::string("\"" + exe + "\" -- \"%1\""))) {
    fail_setup("cannot write the registry stand-in");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every variable through which the program finds a folder of the user's points into the
  // sandbox, so that no command reaches the developer's own data, registry stand-in or
  // autostart entry.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) lw::platform::set_env(name, std::nullopt);
  g_sandbox = std::make_unique<lw::testing::Sandbox>();
  g_root = g_sandbox->str();
  if (!lw::data_dir().starts_with(g_root)) fail_setup("the data folder is outside the scratch folder");

  const std::string bin = g_root + "/bin/";
  touch("bin/chrome.exe");
  touch("bin/firefox.exe");
  touch("bin/broken.exe");
  register_browser("Google Chrome", bin + "chrome.exe");
  register_browser("Firefox", bin + "firefox.exe");
  if (!lw::platform::path_exists(g_sandbox->registry_file()))
    fail_setup("the registry is outside the scratch folder");
  nlohmann::json local_state = {
      {"profile",
       {{"info_cache",
         {{"Default", {{"name", "Person 1"}, {"user_name", "a@example.com"}}},
          {"Profile 1", {{"name", "Work"}, {"default_avatar_fill_color", -16777216}}}}}}}};
  touch("local/Google/Chrome/User Data/Local State", local_state.dump());
  touch("roaming/Mozilla/Firefox/profiles.ini", "[Profile0]\nName=default\nPath=p0\n");

  // The state every input starts from: the discovered targets and a browser that will
  // not start, rules for a site and an application, and that application known.
  static lw::SharedState discovered{lw::AppState{}};
  discovered.state.exe_path = bin + "linkward.exe";
  static CheckingHost host;
  lw::Result<std::vector<lw::Target>> scanned =
      lw::rescan_targets(lw::App{discovered, host, g_files, g_launcher});
  if (!scanned) fail_setup("discovery failed in the scratch folder");
  std::vector<lw::Target> targets = std::move(*scanned);
  if (targets.size() < 2) fail_setup("discovery found too few browsers in the scratch folder");
  lw::Target broken;
  broken.id = "broken";
  broken.family = "other";
  broken.browserName = "Broken";
  broken.exe = bin + "broken.exe";
  broken.color = "#808080";
  targets.push_back(broken);
  g_template = new lw::AppState(discovered.state);
  g_template->targets = targets;
  g_template->config.rules = {
      {"r1", lw::Condition::site("example.com"), targets[0].id, true},
      {"r2", lw::Condition::app("slack.exe", "Slack"), targets[1].id, true},
  };
  g_template->config.knownApps = {{"slack.exe", "Slack", g_root + "/apps/slack.exe"}};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Session session;
  std::size_t start = 0;
  for (std::size_t calls = 0; calls < kMaxCalls && start <= input.size(); ++calls) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    session.run(input.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
