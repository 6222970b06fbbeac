// The running instance without pages: links go on being opened, none waits for a picker
// that cannot be shown, and the user is told once why.
#include "program/pages_unavailable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "base/report.h"
#include "platform/message.h"
#include "platform/platform.h"
#include "program/single_instance.h"
#include "routing/routing.h"
#include "support/fake_shell.h"
#ifdef _WIN32
#include "platform/windows/wide.h"
#include "support/message_box.h"
#endif
#include "support/sandbox.h"
#include "support/test_parts.h"

namespace lw {
namespace {

using testing::Argv;

Rule site_rule(std::string domain, std::string target) {
  return Rule{"r-" + domain, Condition::site(domain), std::move(target), true};
}

const PagesUnavailable kMissing{true, "The system cannot find the file specified."};
const SourceApp kSlack{"slack.exe", "C:\\Slack\\slack.exe", "Slack"};

// A shell whose cursor query lets something happen meanwhile, as the main thread may.
class AskedShell : public testing::FakeShell {
 public:
  Result<Point> cursor_position() override {
    if (auto now = std::exchange(while_asked, nullptr)) now();
    return FakeShell::cursor_position();
  }
  std::function<void()> while_asked;
};

class NoPages : public ::testing::Test {
 protected:
  NoPages() {
    for (const char* id : {"a", "b", "c"}) {
      Target t;
      t.id = id;
      t.browserName = std::string("Browser ") + id;
      t.exe = sandbox.write(std::string(id) + ".exe", "MZ");
      targets.push_back(t);
    }
    Target gone;
    gone.id = "gone";
    gone.browserName = "Browser gone";
    gone.exe = sandbox.path("gone.exe");
    targets.push_back(gone);
  }

  // The shell's report, as the running instance handles it.
  void pages_gone(App a, ShellHost& h, const PagesUnavailable& why, const std::string& folder) {
    handle_pages_unavailable(a, h, why, folder, [this](const UserMessage& m) { told.push_back(m); });
  }

  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : shell.emitted) out.push_back(e.label + ":" + e.event);
    return out;
  }

  testing::Sandbox sandbox;
  std::vector<Target> targets;
  SharedState state{AppState{}};
  AskedShell shell;
  ShellHost host{shell};
  testing::TestParts parts;
  testing::RecordingLauncher launcher;
  App app{state, host, parts.files, launcher};
  std::vector<UserMessage> told;
};

TEST_F(NoPages, LinksOpenWithoutThePickerAndTheUserIsToldOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> fallback;
    std::vector<std::string> hidden;
    bool has_targets;
    const char* link;
    bool shift;
    std::optional<std::string> opened;  // the target both links are launched in; nullopt: none
    std::string via;
    bool gone_while_asked = false;  // the pages go during the picker's cursor query, not before
    bool launch_fails = false;
  };
  // A site rule sends kRuled to "c"; the links come from Slack.
  const char* kRuled = "https://rule.example/x";
  const char* kOther = "https://other.example/x";
  // clang-format off
  const Case cases[] = {
      {"the fallback is set", "b", {}, true, kOther, false, "b", "fallback"},
      {"no fallback: the first target the picker would list", std::nullopt, {"a"}, true, kOther, false, "b", "fallback"},
      {"no target at all: nothing opens", std::nullopt, {}, false, kOther, false, std::nullopt, ""},
      {"a rule matches: it decides as always", "b", {}, true, kRuled, false, "c", "site"},
      {"Shift held over a rule: the fallback rather than the picker", "a", {}, true, kRuled, true, "a", "fallback"},
      {"Shift, the fallback's program gone: the first target the picker would list", "gone", {}, true, kOther, true, "a", "fallback"},
      {"the pages go while the picker asks for the cursor", std::nullopt, {}, true, kOther, false, "a", "fallback", true},
      {"Shift, the launch fails: nothing opens", "b", {}, true, kOther, true, "b", "", false, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      StateLock lock(state.mutex);
      AppState fresh;
      fresh.config.fallback = c.fallback;
      fresh.config.hiddenTargets = c.hidden;
      fresh.config.rules = {site_rule("rule.example", "c")};
      if (c.has_targets) fresh.targets = targets;
      // Fresh from a rescan: the picker starts none that would outlive the test.
      fresh.targets_refreshed_at = std::chrono::steady_clock::now();
      state.state = std::move(fresh);
    }
    ShellHost fresh_host{shell};
    std::vector<std::string> not_opened;
    fresh_host.on_link_not_opened = [&](const std::string& link, const std::string&) {
      not_opened.push_back(link);
    };
    testing::RecordingLauncher fresh_launcher;
    if (c.launch_fails) fresh_launcher.answer = Error{"Could not start it (os error 2)"};
    App a{state, fresh_host, parts.files, fresh_launcher};
    shell.emitted.clear();
    told.clear();
    const std::string link = c.link;

    ::testing::internal::CaptureStderr();
    auto go = [&] { pages_gone(a, fresh_host, kMissing, sandbox.data_dir()); };
    if (c.gone_while_asked) {
      shell.while_asked = go;
    } else {
      go();
    }
    handle_incoming_link(a, link, kSlack, c.shift);
    // A second report comes from a shell that tried its engine again for the user's
    // request of a window: told again, and the links open as before.
    pages_gone(a, fresh_host, kMissing, sandbox.data_dir());
    handle_incoming_link(a, link, kSlack, c.shift);
    std::string errors = ::testing::internal::GetCapturedStderr();

    const AppState& s = state.state;
    EXPECT_EQ(told.size(), 2u);
    EXPECT_EQ(s.pending, std::nullopt);
    std::vector<std::string> seen = events();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "picker:picker-request"), 0);
    if (c.opened) {
      const Target& t =
          *std::find_if(targets.begin(), targets.end(), [&](const Target& t) { return t.id == *c.opened; });
      EXPECT_EQ(fresh_launcher.starts(), (std::vector<Argv>{{t.exe, link}, {t.exe, link}}));
    } else {
      EXPECT_TRUE(fresh_launcher.starts().empty());
    }
    if (c.opened && !c.launch_fails) {
      ASSERT_EQ(s.history.size(), 2u);
      for (const HistoryItem& item : s.history) {
        EXPECT_EQ(item.target, *c.opened);
        EXPECT_EQ(item.via, c.via);
        EXPECT_EQ(item.source, kSlack);
        EXPECT_EQ(item.url, link);
      }
      EXPECT_EQ(seen, (std::vector<std::string>{"main:state-changed", "main:state-changed"}));
      EXPECT_EQ(errors, "");
      EXPECT_TRUE(not_opened.empty());
    } else {
      // Opened nowhere: each link is named on the standard error stream and to the user.
      EXPECT_TRUE(s.history.empty());
      EXPECT_TRUE(seen.empty());
      const std::string line = failure_line("open " + link + " without the picker") + ": ";
      EXPECT_EQ(errors.find(line), 0u) << errors;
      EXPECT_NE(errors.find(line, 1), std::string::npos) << errors;
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
      EXPECT_EQ(not_opened, (std::vector<std::string>{link, link}));
    }
  }
}

// A link already waiting in the picker when the pages go opens then, and the pages
// stay gone for the next one.
TEST_F(NoPages, TheWaitingLinkOpensWhenThePagesGo) {
  state.state.targets = targets;
  // Targets fresh from a rescan: the picker starts none that would outlive the test.
  state.state.targets_refreshed_at = std::chrono::steady_clock::now();
  handle_incoming_link(app, "https://waiting.example/", kSlack, false);
  ASSERT_TRUE(state.state.pending);
  EXPECT_TRUE(launcher.starts().empty());

  pages_gone(app, host, kMissing, sandbox.data_dir());
  EXPECT_FALSE(host.pages_available());
  EXPECT_EQ(state.state.pending, std::nullopt);
  EXPECT_EQ(state.state.pending_source, std::nullopt);
  EXPECT_EQ(launcher.starts(), (std::vector<Argv>{{targets[0].exe, "https://waiting.example/"}}));
  ASSERT_EQ(state.state.history.size(), 1u);
  EXPECT_EQ(state.state.history[0].via, "fallback");
  EXPECT_EQ(state.state.history[0].source, kSlack);
  EXPECT_EQ(told.size(), 1u);

  // The engine started when tried again: the picker takes the next link.
  host.pages_back();
  EXPECT_TRUE(host.pages_available());
  handle_incoming_link(app, "https://next.example/", kSlack, false);
  ASSERT_TRUE(state.state.pending);
  EXPECT_EQ(state.state.pending->url, "https://next.example/");
  EXPECT_EQ(launcher.starts().size(), 1u);
}

// Main alone cannot be shown, the user having asked for it: the user hears why each time,
// and the picker keeps the link it waits with and takes the next.
TEST_F(NoPages, MainAloneUnavailableIsToldAndThePickerGoesOn) {
  state.state.targets = targets;
  state.state.targets_refreshed_at = std::chrono::steady_clock::now();
  handle_incoming_link(app, "https://waiting.example/", kSlack, false);
  ASSERT_TRUE(state.state.pending);
  const std::string detail = "The view of window main could not be made (HRESULT 0x80004005)";
  PagesUnavailable why{false, detail, {"the Example Runtime", "https://runtime.example/", true}, "main"};
  pages_gone(app, host, why, sandbox.data_dir());
  pages_gone(app, host, why, sandbox.data_dir());
  EXPECT_TRUE(host.pages_available());
  ASSERT_TRUE(state.state.pending);
  EXPECT_EQ(state.state.pending->url, "https://waiting.example/");
  EXPECT_TRUE(launcher.starts().empty());
  ASSERT_EQ(told.size(), 2u);
  const std::string& text = told[0].text;
  for (const std::string& part :
       {std::string("Linkward cannot show its main window: the Example Runtime failed to start"), detail,
        std::string("then choose Open Linkward from its tray icon.")}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_EQ(text.find("Meanwhile"), std::string::npos) << text;
}

// What the user reads: what is missing or failed and what to do about it, with the
// system's detail, the shell's engine and how to try it again, and what happens to links
// meanwhile.
TEST_F(NoPages, TheMessageSaysWhatFailedAndWhatLinkwardDoes) {
  struct Engine {
    WebEngine engine;
    const char* again;
  } engines[] = {
      {{"the Example Runtime", "https://runtime.example/", true},
       "then choose Open Linkward from its tray icon."},
      {{"the example web engine", "your system's packages", false},
       "then quit Linkward from its tray icon and start it again."},
  };
  // A file where the data folder should be: nothing can be written there.
  const std::string blocked = sandbox.write("blocked");
  struct Case {
    const char* name;
    bool engine_missing;
    std::string detail;
    std::string folder;
    std::vector<std::string> says;
    std::vector<std::string> not_says;
  };
  const std::string denied = "Access is denied. (0x80070005)";
  const std::string failed = "The runtime did not start (0x8007139f)";
  // clang-format off
  const Case cases[] = {
      {"missing", true, kMissing.detail, "", {"is not installed"}, {"failed", kMissing.detail}},
      {"unwritable", false, denied, blocked, {"cannot keep its data in " + blocked, denied}, {"failed", "not installed"}},
      {"failed", false, failed, "", {"failed to start", failed}, {"not installed", "cannot keep"}},
  };
  // clang-format on
  for (const Engine& e : engines) {
    for (const Case& c : cases) {
      SCOPED_TRACE(e.engine.name + ": " + c.name);
      ShellHost fresh{shell};
      told.clear();
      pages_gone(App{state, fresh, parts.files, launcher}, fresh,
                 PagesUnavailable{c.engine_missing, c.detail, e.engine},
                 c.folder.empty() ? sandbox.data_dir() : c.folder);
      ASSERT_EQ(told.size(), 1u);
      const std::string& text = told[0].text;
      EXPECT_EQ(told[0].title, "Linkward");
      std::vector<std::string> says = c.says;
      // Where to get the engine, unless the folder is what the user must mend.
      if (c.folder.empty()) says.push_back(e.engine.source);
      says.push_back(e.engine.name);
      says.push_back(e.again);
      for (const std::string& part : says)
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
      for (const std::string& part : c.not_says)
        EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
      EXPECT_NE(text.find("opens in your fallback browser"), std::string::npos) << text;
    }
  }
  // The probe of a writable folder leaves nothing behind.
  EXPECT_TRUE(platform::list_dir(sandbox.data_dir()).empty());
}

// A link opened nowhere gets a box of its own only when none is up: the links that come
// while one is wait for it to close and then share the next box, so that none is dropped
// and the boxes do not pile up.
TEST(UnopenedLinks, LinksThatComeWhileABoxIsUpShareTheNextBox) {
  std::vector<std::string> shown;
  std::function<void()> close;
  Status answer;
  UnopenedLinks links([&](const UserMessage& message, std::function<void()> closed) {
    if (!answer) return answer;
    shown.push_back(message.text);
    close = std::move(closed);
    return Status{};
  });
  auto says = [&](std::size_t box, const std::string& part) {
    return shown.at(box).find(part) != std::string::npos;
  };

  links.tell("https://one.example/", "no fallback browser is set");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(says(0, "https://one.example/\n(no fallback browser is set)")) << shown[0];
  links.tell("https://two.example/", "Could not start b.exe");
  links.tell("https://three.example/", "Could not start b.exe");
  EXPECT_EQ(shown.size(), 1u) << "a box while one is up";

  std::exchange(close, nullptr)();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(says(1, "https://two.example/") && says(1, "https://three.example/")) << shown[1];
  EXPECT_FALSE(says(1, "https://one.example/")) << shown[1];
  std::exchange(close, nullptr)();
  EXPECT_EQ(shown.size(), 2u) << "a box with nothing to say";

  // A box that cannot be shown says so on the standard error stream and holds up none
  // of the later links.
  answer = Error{"no threads"};
  ::testing::internal::CaptureStderr();
  links.tell("https://four.example/", "Could not start b.exe");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), failure_line("show a message", "no threads") + "\n");
  answer = {};
  links.tell("https://five.example/", "Could not start b.exe");
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(says(2, "https://five.example/")) << shown[2];
  close();
}

TEST(UnopenedLinks, TheMessageNamesEachLinkWithWhyUpToTen) {
  struct Case {
    std::size_t links;
    std::vector<std::string> says;
    std::vector<std::string> not_says;
  };
  // clang-format off
  const Case cases[] = {
      {1, {"could not open this link", "where to open it:", "https://1.example/\n(why 1)"}, {"these", "more"}},
      {2, {"could not open these links", "where to open them:", "https://1.example/\n(why 1)", "https://2.example/\n(why 2)"}, {"more"}},
      {12, {"https://10.example/\n(why 10)", "and 2 more."}, {"https://11.example/"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.links);
    std::vector<std::pair<std::string, std::string>> links;
    for (std::size_t i = 1; i <= c.links; ++i) {
      links.emplace_back("https://" + std::to_string(i) + ".example/", "why " + std::to_string(i));
    }
    UserMessage message = unopened_links_message(links);
    EXPECT_EQ(message.title, "Linkward");
    for (const std::string& part : c.says) EXPECT_NE(message.text.find(part), std::string::npos) << part;
    for (const std::string& part : c.not_says) EXPECT_EQ(message.text.find(part), std::string::npos) << part;
  }
}

// With the system's own message: on Windows real boxes, found among this process's
// windows as the user sees them; elsewhere one line each on the standard error stream.
TEST(UnopenedLinks, TheSystemMessageNamesTheLinks) {
  // The box's thread calls back into links after the box has gone from the screen: links
  // must outlive that call, not only the box.
  std::atomic<int> closed_boxes{0};
  UnopenedLinks links([&closed_boxes](const UserMessage& message, std::function<void()> closed) {
    return platform::show_message(message.title, message.text, [&closed_boxes, closed = std::move(closed)] {
      closed();
      ++closed_boxes;
    });
  });
#ifdef _WIN32
  using testing::find_boxes;
  using testing::wait_until;
  const std::wstring title = L"Linkward";
  auto box_saying = [&](const std::vector<std::string>& parts) -> HWND {
    for (HWND box : find_boxes(title)) {
      for (const std::wstring& text : testing::statics_of(box).texts) {
        bool all = true;
        for (const std::string& part : parts)
          all = all && text.find(platform::to_wide(part)) != std::wstring::npos;
        if (all) return box;
      }
    }
    return nullptr;
  };
  links.tell("https://one.example/", "no fallback browser is set");
  HWND first = nullptr;
  ASSERT_TRUE(wait_until([&] { return (first = box_saying({"https://one.example/"})) != nullptr; }));
  links.tell("https://two.example/", "Could not start b.exe");
  links.tell("https://three.example/", "Could not start b.exe");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(find_boxes(title).size(), 1u) << "a second box while the first is up";

  PostMessageW(first, WM_COMMAND, IDOK, 0);
  HWND next = nullptr;
  EXPECT_TRUE(wait_until([&] {
    return (next = box_saying({"https://two.example/", "https://three.example/"})) != nullptr;
  }));
  EXPECT_EQ(find_boxes(title).size(), 1u);
  if (next) PostMessageW(next, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(wait_until([&] { return find_boxes(title).empty(); }));
  EXPECT_TRUE(wait_until([&] { return closed_boxes.load() == 2; }));
#else
  ::testing::internal::CaptureStderr();
  links.tell("https://one.example/", "no fallback browser is set");
  links.tell("https://two.example/", "Could not start b");
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  std::size_t second = said.find('\n') + 1;
  EXPECT_NE(said.substr(0, second).find("https://one.example/ (no fallback browser is set)"),
            std::string::npos)
      << said;
  EXPECT_NE(said.substr(second).find("https://two.example/ (Could not start b)"), std::string::npos) << said;
#endif
}

#ifdef _WIN32
// A link that reached nobody is shown in a message box it can be copied from, and the
// start ends only once the user has closed it.
TEST(UndeliveredLink, IsShownInAMessageBoxTillClosed) {
  auto told = std::async(std::launch::async, [] {
    report_not_delivered(IpcMessage::route("https://lost.example/x", std::nullopt, false),
                         "no running instance");
  });
  HWND box = nullptr;
  ASSERT_TRUE(testing::wait_until([&] { return (box = testing::find_box(L"Linkward")) != nullptr; }));
  bool named = false;
  for (const std::wstring& text : testing::statics_of(box).texts) {
    named = named || (text.find(L"https://lost.example/x") != std::wstring::npos &&
                      text.find(L"(no running instance)") != std::wstring::npos &&
                      text.find(L"Ctrl+C copies this message") != std::wstring::npos);
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(told.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "ended with the box up";
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(told.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

#endif

}  // namespace
}  // namespace lw
