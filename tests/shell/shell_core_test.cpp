// The logic every desktop shell shares, on a backend that only records what it is asked
// to do and runs the main thread's queue when the test says so.
#include "shell/shell_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <stdexcept>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/guarded.h"

namespace lw {
namespace {

using nlohmann::json;

constexpr const char* kOrigin = "https://app.test";

struct FakeWindow : ShellWindow {
  bool visible = false;
  std::vector<json> page;  // what was posted to its page
  std::string document = "https://app.test/index.html";
  double scale = 1;                         // physical pixels per logical one where the window is
  int width = 0, height = 0, x = 0, y = 0;  // as last set, in logical pixels
  Rect frame{10, 10, 40, 20};
  std::string script;  // the bridge script its view was made with
};

class FakeBackend final : public ShellCore {
 public:
  FakeBackend()
      : ShellCore(PageOrigin(kOrigin), BridgeChannel{"(text) => post(text)", ""}, PixelUnit::kLogical,
                  WebEngine{"the test's engine", "https://engine.test/", true}) {}

  // The primitives called, in order: "show picker", "focus main", "reload main"...
  std::vector<std::string> calls;
  std::vector<std::function<void()>> timers;
  bool loop = false;  // native_loop runs the queue until quit; else it returns at once

  void post(std::function<void()> work) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(work));
    wake_.notify_one();
  }

  // Runs what the main thread has queued, as its event loop would.
  void drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }
  void fire_timers() {
    auto due = std::move(timers);
    timers.clear();
    for (auto& t : due) t();
  }

  FakeWindow& window(const std::string& label) { return static_cast<FakeWindow&>(*find(label)); }
  std::vector<json> take_page(const std::string& label) { return std::exchange(window(label).page, {}); }
  std::vector<std::string> take_calls() { return std::exchange(calls, {}); }

  // What the page's bridge script posts, signed with the view's secret.
  void from_page(const std::string& label, json message) {
    message["token"] = window(label).token;
    on_page_message(window(label), message.dump(), window(label).document);
  }

  using ShellCore::on_close_requested;
  using ShellCore::on_focus_changed;
  using ShellCore::on_navigation;
  using ShellCore::on_new_window;
  using ShellCore::on_page_loading;
  using ShellCore::on_page_message;
  using ShellCore::on_page_process_gone;
  using ShellCore::on_pages_available;
  using ShellCore::on_pages_retrying;
  using ShellCore::on_pages_unavailable;
  using ShellCore::set_clock;

  Status open_result;

 protected:
  Status native_open() override { return open_result; }
  Result<std::unique_ptr<ShellWindow>> native_make_window(const WindowDef&,
                                                          const std::string& script) override {
    auto w = std::make_unique<FakeWindow>();
    w->script = script;
    return std::unique_ptr<ShellWindow>(std::move(w));
  }
  void native_loop() override {
    while (loop) {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return !queue_.empty(); });
      lock.unlock();
      drain();
    }
  }
  void native_quit() override { loop = false; }
  std::string native_document_url(ShellWindow& w) override { return static_cast<FakeWindow&>(w).document; }
  void native_post_to_page(ShellWindow& w, const std::string& message) override {
    static_cast<FakeWindow&>(w).page.push_back(json::parse(message));
  }
  void native_reload(ShellWindow& w) override { note("reload", w); }
  void native_show(ShellWindow& w) override {
    note("show", w);
    static_cast<FakeWindow&>(w).visible = true;
    on_window_shown(w);
  }
  void native_hide(ShellWindow& w) override {
    note("hide", w);
    static_cast<FakeWindow&>(w).visible = false;
  }
  bool native_is_visible(ShellWindow& w) override { return static_cast<FakeWindow&>(w).visible; }
  void native_focus(ShellWindow& w) override { note("focus", w); }
  void native_unminimize(ShellWindow& w) override { note("unminimize", w); }
  void native_set_always_on_top(ShellWindow& w, bool) override { note("always_on_top", w); }
  double native_scale(ShellWindow& w) override { return static_cast<FakeWindow&>(w).scale; }
  // The page is laid out at each new size asked for.
  Status native_set_size(ShellWindow& w, int width, int height) override {
    auto& fake = static_cast<FakeWindow&>(w);
    if (width != fake.width || height != fake.height) on_page_resized(w);
    fake.width = width;
    fake.height = height;
    return record("set_size", w);
  }
  Status native_set_position(ShellWindow& w, int x, int y) override {
    static_cast<FakeWindow&>(w).x = x;
    static_cast<FakeWindow&>(w).y = y;
    return record("set_position", w);
  }
  Result<Rect> native_frame_rect(ShellWindow& w) override { return static_cast<FakeWindow&>(w).frame; }
  Result<Rect> native_content_rect(ShellWindow& w) override { return static_cast<FakeWindow&>(w).frame; }
  void native_start_drag(ShellWindow& w) override { note("drag", w); }
  Result<Point> native_cursor_position() override { return Point{5, 6}; }
  Result<std::vector<Monitor>> native_monitors() override {
    return std::vector<Monitor>{{{0, 0, 100, 100}, {0, 0, 100, 90}, 1},
                                {{100, 0, 50, 50}, {100, 0, 50, 50}, 2}};
  }
  Status native_create_tray(TrayDef) override {
    calls.push_back("tray");
    return {};
  }
  void native_after(int ms, std::function<void()> work) override {
    EXPECT_EQ(ms, 1000);
    timers.push_back(std::move(work));
  }
  void native_run_script(ShellWindow& w, const std::string&,
                         std::function<void(Result<std::string>)> done) override {
    note("run_script", w);
    done(std::string("null"));
  }
  void native_snapshot(ShellWindow& w, const std::string&, std::function<void(Status)> done) override {
    note("snapshot", w);
    done({});
  }
  void native_close(ShellWindow& w) override { note("close", w); }

 private:
  Status record(const char* what, ShellWindow& w) {
    calls.push_back(std::string(what) + " " + w.def.label);
    return {};
  }
  void note(const char* what, ShellWindow& w) { (void)record(what, w); }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

struct Program {
  std::vector<std::pair<std::string, WindowEvent>> window_events;
  bool prevent_close_of_main = true;
  std::vector<Reply> kept;  // answers the test gives later
  int unavailable = 0;
  int available = 0;
  PagesUnavailable why;  // the latest the program was told
};

ShellApp make_app(Program& program) {
  ShellApp app;
  WindowDef main;
  main.label = "main";
  main.page = "index.html";
  WindowDef picker;
  picker.label = "picker";
  picker.page = "index.html#picker";
  picker.draws_while_hidden = true;
  app.windows = {main, picker};
  app.grants = {BridgeGrant{{"main", "picker"}, true, true, true}};
  app.on_command = [&program](Shell& shell, CommandCall& call) {
    if (call.name == "show_picker") {
      (void)shell.show("picker");
    } else if (call.name == "resize_and_show") {
      (void)shell.set_size("picker", {400, json::parse(call.args_json).value("height", 300.0)},
                           PixelUnit::kLogical);
      (void)shell.show("picker");
    } else if (call.name == "throw") {
      throw std::runtime_error("a fault in the handler");
    } else if (call.name == "keep") {
      program.kept.push_back(call.reply);
      return true;
    } else if (call.name != "echo") {
      return false;
    }
    call.reply(std::string("true"));
    return true;
  };
  app.on_window_event = [&program](Shell&, const std::string& label, WindowEvent& event) {
    if (event.kind == WindowEventKind::kCloseRequested && label == "main") {
      event.prevent_close = program.prevent_close_of_main;
    }
    program.window_events.emplace_back(label, event);
  };
  app.on_pages_unavailable = [&program](Shell&, const PagesUnavailable& why) {
    ++program.unavailable;
    program.why = why;
  };
  app.on_pages_available = [&program](Shell&) { ++program.available; };
  return app;
}

json event(const char* name, json payload) {
  return {{"kind", "event"}, {"event", name}, {"payload", payload}};
}

// Both windows made and their pages listening, the loop's queue run by the test.
class ShellCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell.run(make_app(program)), 0);
    // Each view's script signs with its own window's secret.
    for (const char* label : {"main", "picker"}) {
      EXPECT_NE(shell.window(label).script.find(shell.window(label).token), std::string::npos) << label;
    }
    ready("main");
    ready("picker");
  }
  void ready(const std::string& label) { shell.from_page(label, {{"kind", "ready"}}); }
  // The id of the one frame request the picker's page got, and after what it asks.
  std::pair<std::uint64_t, std::string> frame_request() {
    std::vector<json> page = shell.take_page("picker");
    EXPECT_EQ(page.size(), 1u);
    if (page.size() != 1 || page[0]["kind"] != "frame") return {0, ""};
    return {page[0]["id"].get<std::uint64_t>(), page[0]["after"].get<std::string>()};
  }
  void frame_drawn(std::uint64_t id) { shell.from_page("picker", {{"kind", "frame"}, {"id", id}}); }

  Program program;
  FakeBackend shell;
};

TEST(ShellCoreThreads, RequestsAndQueriesFromAnotherThreadAreCarriedOutByTheLoop) {
  Program program;
  FakeBackend shell;
  shell.loop = true;
  std::promise<void> started;
  ShellApp app = make_app(program);
  app.on_setup = [&started](Shell&) -> Status {
    started.set_value();
    return {};
  };
  // Before the loop runs, a query from elsewhere cannot be answered.
  std::thread([&] {
    Result<bool> early = shell.is_visible("main");
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error(), "The event loop is not running");
  }).join();
  std::future<int> code = std::async(std::launch::async, [&] { return shell.run(std::move(app)); });
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  EXPECT_TRUE(shell.has_window("picker"));
  EXPECT_FALSE(shell.has_window("other"));
  // Queued, so always ok: an unknown window is dropped on the main thread.
  EXPECT_TRUE(shell.set_position("main", {1, 2}, PixelUnit::kPhysical).ok());
  EXPECT_TRUE(shell.center("other").ok());
  EXPECT_TRUE(shell.show("main").ok());
  EXPECT_TRUE(shell.unminimize("main").ok());
  EXPECT_EQ(shell.is_visible("main").value(), true);
  EXPECT_FALSE(shell.is_visible("other").ok());
  EXPECT_EQ(shell.cursor_position().value().x, 5);
  EXPECT_EQ(shell.monitor_from_point({120, 10}).value()->scale, 2);
  EXPECT_FALSE(shell.monitor_from_point({120, 60}).value().has_value());
  EXPECT_EQ(shell.primary_monitor().value()->bounds.width, 100u);
  EXPECT_FALSE(shell.create_tray(TrayDef{}).ok());
  // Every request above was carried out before the queries' answers, in order.
  std::promise<std::vector<std::string>> calls;
  shell.post([&] { calls.set_value(shell.take_calls()); });
  EXPECT_EQ(calls.get_future().get(),
            (std::vector<std::string>{"set_position main", "show main", "unminimize main"}));

  shell.exit(3);
  ASSERT_EQ(code.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(code.get(), 3);
}

TEST(ShellCoreRun, OnMainThreadRequestsAnswerAtOnceAndSetupCanEndTheRun) {
  Program program;
  FakeBackend shell;
  ShellApp app = make_app(program);
  app.on_setup = [](Shell& shell) -> Status {
    EXPECT_EQ(shell.hide("other").error(), "No window labelled other");
    EXPECT_EQ(shell.set_size("main", {0, 10}, PixelUnit::kLogical).error(), "A window needs a positive size");
    EXPECT_TRUE(shell.create_tray(TrayDef{}).ok());
    EXPECT_EQ(shell.create_tray(TrayDef{}).error(), "The tray icon exists already");
    return Error{"no settings"};
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(shell.run(std::move(app)), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Linkward: Could not set up the program: no settings\n");
}

TEST_F(ShellCoreTest, AHiddenPageGetsOnlyTheLatestOfEachEventOnceShown) {
  shell.emit("main", "state-changed", "1");
  shell.emit("main", "state-changed", "2");
  shell.emit("main", "picker-request", R"({"id":3})");
  shell.emit("picker", "picker-request", R"({"id":4})");
  shell.drain();
  EXPECT_TRUE(shell.take_page("main").empty());
  // The picker's page draws while hidden and hears at once.
  EXPECT_EQ(shell.take_page("picker"), std::vector<json>{event("picker-request", {{"id", 4}})});
  ASSERT_TRUE(shell.show("main").ok());
  EXPECT_EQ(shell.take_page("main"),
            (std::vector<json>{event("state-changed", 2), event("picker-request", {{"id", 3}})}));
  shell.emit("main", "state-changed", "5");
  shell.drain();
  EXPECT_EQ(shell.take_page("main"), std::vector<json>{event("state-changed", 5)});
}

TEST_F(ShellCoreTest, APageThatIsNotListeningGetsItsEventsWhenReady) {
  shell.on_page_loading(shell.window("picker"));
  shell.emit("picker", "picker-request", "1");
  shell.emit("picker", "picker-request", "2");
  shell.drain();
  EXPECT_TRUE(shell.take_page("picker").empty());
  ready("picker");
  EXPECT_EQ(shell.take_page("picker"), std::vector<json>{event("picker-request", 2)});
  // Shown but not listening: held as well.
  ASSERT_TRUE(shell.show("main").ok());
  shell.on_page_loading(shell.window("main"));
  shell.emit("main", "state-changed", "1");
  shell.drain();
  EXPECT_TRUE(shell.take_page("main").empty());
  ready("main");
  EXPECT_EQ(shell.take_page("main"), std::vector<json>{event("state-changed", 1)});
}

TEST_F(ShellCoreTest, APickerIsShownOnceItsPageHasDrawnAndFocusedThen) {
  ASSERT_TRUE(shell.show("picker").ok());
  ASSERT_TRUE(shell.focus("picker").ok());
  auto [first, after] = frame_request();
  EXPECT_EQ(after, "next");
  EXPECT_TRUE(shell.take_calls().empty());
  EXPECT_FALSE(shell.is_visible("picker").value());
  // A second showing while the first waits asks for nothing more.
  ASSERT_TRUE(shell.show("picker").ok());
  EXPECT_TRUE(shell.take_page("picker").empty());
  frame_drawn(first + 100);
  EXPECT_TRUE(shell.take_calls().empty());
  frame_drawn(first);
  EXPECT_EQ(shell.take_calls(), (std::vector<std::string>{"show picker", "focus picker"}));
  // The fallback of a showing that is done already does nothing.
  shell.fire_timers();
  EXPECT_TRUE(shell.take_calls().empty());
  // Shown already: shown and focused at once.
  ASSERT_TRUE(shell.show("picker").ok());
  ASSERT_TRUE(shell.focus("picker").ok());
  EXPECT_EQ(shell.take_calls(), (std::vector<std::string>{"show picker", "focus picker"}));
}

TEST_F(ShellCoreTest, APickerWhosePageDoesNotDrawIsShownAfterASecond) {
  ASSERT_TRUE(shell.show("picker").ok());
  frame_request();
  ASSERT_EQ(shell.timers.size(), 1u);
  shell.fire_timers();
  EXPECT_EQ(shell.take_calls(), std::vector<std::string>{"show picker"});

  // A hide calls the waiting showing off, with its focus; a frame of that showing
  // shows nothing later.
  ASSERT_TRUE(shell.hide("picker").ok());
  ASSERT_TRUE(shell.show("picker").ok());
  ASSERT_TRUE(shell.focus("picker").ok());
  auto [stale, after] = frame_request();
  ASSERT_TRUE(shell.hide("picker").ok());
  shell.fire_timers();
  frame_drawn(stale);
  EXPECT_EQ(shell.take_calls(), (std::vector<std::string>{"hide picker", "hide picker"}));
  ASSERT_TRUE(shell.show("picker").ok());
  auto [fresh, again] = frame_request();
  frame_drawn(fresh);
  EXPECT_EQ(shell.take_calls(), std::vector<std::string>{"show picker"});
}

TEST_F(ShellCoreTest, APageNotListeningIsAskedForItsFrameWhenReady) {
  shell.on_page_loading(shell.window("picker"));
  ASSERT_TRUE(shell.show("picker").ok());
  EXPECT_TRUE(shell.take_page("picker").empty());
  ready("picker");
  auto [id, after] = frame_request();
  EXPECT_EQ(after, "next");
  frame_drawn(id);
  EXPECT_EQ(shell.take_calls(), std::vector<std::string>{"show picker"});
}

// Shown while answering its page's call, the picker waits for the frame after that call,
// unless the answer gave the page a new size, which only a later frame draws.
TEST_F(ShellCoreTest, AShowingInAnswerToTheCallWaitsForTheFrameAfterIt) {
  struct Case {
    const char* cmd;
    json args;
    const char* after;
  } cases[] = {
      {"show_picker", json::object(), "message"},
      {"resize_and_show", {{"height", 300}}, "next"},
      {"resize_and_show", {{"height", 300}}, "message"},
      {"resize_and_show", {{"height", 310}}, "next"},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    shell.from_page("picker", {{"kind", "invoke"}, {"id", ++id}, {"cmd", c.cmd}, {"args", c.args}});
    EXPECT_EQ(frame_request().second, c.after);
    ASSERT_TRUE(shell.hide("picker").ok());
    shell.drain();
    shell.take_page("picker");
  }
  // Shown outside any call: the next frame.
  ASSERT_TRUE(shell.show("picker").ok());
  EXPECT_EQ(frame_request().second, "next");
}

// A call whose handler threw is over all the same: a later showing outside any call waits
// for the next frame, not for one after a message long gone.
TEST_F(ShellCoreTest, AHandlerThatThrowsLeavesNoCallBeingAnswered) {
  EXPECT_THROW(
      shell.from_page("picker", {{"kind", "invoke"}, {"id", 1}, {"cmd", "throw"}, {"args", json::object()}}),
      std::runtime_error);
  ASSERT_TRUE(shell.show("picker").ok());
  EXPECT_EQ(frame_request().second, "next");
}

TEST_F(ShellCoreTest, AnswersReachOnlyTheDocumentThatAsked) {
  shell.from_page("main", {{"kind", "invoke"}, {"id", 1}, {"cmd", "echo"}});
  shell.from_page("main", {{"kind", "invoke"}, {"id", 2}, {"cmd", "keep"}});
  shell.from_page("main", {{"kind", "drag"}, {"id", 3}});
  EXPECT_TRUE(shell.take_page("main").empty());  // answers go back through the loop
  shell.drain();
  EXPECT_EQ(shell.take_page("main"),
            (std::vector<json>{{{"kind", "answer"}, {"id", 1}, {"ok", true}, {"value", true}},
                               {{"kind", "answer"}, {"id", 3}, {"ok", true}, {"value", nullptr}}}));
  EXPECT_EQ(shell.take_calls(), std::vector<std::string>{"drag main"});
  // The page is loaded again before the program answers its call.
  shell.on_page_loading(shell.window("main"));
  ready("main");
  ASSERT_EQ(program.kept.size(), 1u);
  std::thread([&] { program.kept[0](std::string("\"late\"")); }).join();
  shell.drain();
  EXPECT_TRUE(shell.take_page("main").empty());
}

TEST_F(ShellCoreTest, APageProcessThatKeepsEndingIsLeftAfterThreeReloads) {
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) shell.on_page_process_gone(shell.window("main"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(shell.take_calls(), std::vector<std::string>(3, "reload main"));
  // Events wait for the reloaded page.
  ASSERT_TRUE(shell.show("main").ok());
  shell.emit("main", "state-changed", "1");
  shell.drain();
  EXPECT_TRUE(shell.take_page("main").empty());
  ::testing::internal::CaptureStderr();
  shell.on_page_process_gone(shell.window("main"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Linkward: Could not load the page of window main again: its process keeps ending\n");
  EXPECT_EQ(shell.take_calls(), std::vector<std::string>{"show main"});
  // The other window's page has a count of its own.
  shell.on_page_process_gone(shell.window("picker"));
  EXPECT_EQ(shell.take_calls(), std::vector<std::string>{"reload picker"});
}

// A picker whose page was given up could never take the link the program would hand it:
// the program hears once that the pages are gone, and a window asked for loads the page
// again, which tells the program the pages are back once it listens.
TEST_F(ShellCoreTest, APickerPageGivenUpTakesThePagesAwayUntilAWindowIsAskedFor) {
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) shell.on_page_process_gone(shell.window("main"));
  EXPECT_EQ(program.unavailable, 0) << "main's page given up leaves the program its pages";
  for (int i = 0; i < 4; ++i) shell.on_page_process_gone(shell.window("picker"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Linkward: Could not load the page of window main again: its process keeps ending\n"
            "Linkward: Could not load the page of window picker again: its process keeps ending\n");
  ASSERT_EQ(program.unavailable, 1);
  EXPECT_FALSE(program.why.engine_missing);
  EXPECT_EQ(program.why.detail,
            "The page of window picker could not be loaded again: its process keeps ending");
  EXPECT_EQ(program.why.engine.name, "the test's engine");
  EXPECT_TRUE(program.why.engine.tried_again_on_open) << "the user is told that Open Linkward tries again";
  shell.take_calls();

  // Asking for main loads both given-up pages again, each once.
  ASSERT_TRUE(shell.show("main").ok());
  std::vector<std::string> calls = shell.take_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reload main"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reload picker"), 1);
  ASSERT_TRUE(shell.focus("main").ok());
  calls = shell.take_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reload picker"), 0) << "tried once per give-up";
  EXPECT_EQ(program.available, 0) << "back only once the page listens";
  ready("picker");
  EXPECT_EQ(program.available, 1);

  // Loaded again, its count starts anew, and a new give-up is told again.
  for (int i = 0; i < 3; ++i) shell.on_page_process_gone(shell.window("picker"));
  EXPECT_EQ(program.unavailable, 1);
  ::testing::internal::CaptureStderr();
  shell.on_page_process_gone(shell.window("picker"));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(program.unavailable, 2);
}

TEST_F(ShellCoreTest, ACloseThatIsNotPreventedHidesTheWindow) {
  struct Case {
    const char* label;
    bool prevent;
    std::vector<std::string> calls;
  } cases[] = {
      {"main", true, {"show main"}},
      {"main", false, {"show main", "hide main"}},
      {"picker", false, {"show picker", "hide picker"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + (c.prevent ? " prevented" : ""));
    program.prevent_close_of_main = c.prevent;
    program.window_events.clear();
    ASSERT_TRUE(shell.show(c.label).ok());
    if (shell.window(c.label).frame_wait) shell.fire_timers();
    shell.take_page(c.label);
    shell.on_close_requested(shell.window(c.label));
    EXPECT_EQ(shell.take_calls(), c.calls);
    ASSERT_EQ(program.window_events.size(), 1u);
    EXPECT_EQ(program.window_events[0].first, c.label);
    EXPECT_EQ(program.window_events[0].second.kind, WindowEventKind::kCloseRequested);
  }
  program.window_events.clear();
  shell.on_focus_changed(shell.window("picker"), false);
  ASSERT_EQ(program.window_events.size(), 1u);
  EXPECT_EQ(program.window_events[0].second.kind, WindowEventKind::kFocusChanged);
  EXPECT_FALSE(program.window_events[0].second.focused);
}

// The program hears once that the pages are gone, again only after a new try failed, and
// that they are back only when it heard they were gone.
TEST_F(ShellCoreTest, TheProgramHearsOnceThatPagesAreUnavailableAndWhenTheyAreBack) {
  struct Case {
    const char* name;
    const char* steps;  // u: unavailable, r: tried again, a: a view has its page
    int unavailable;
    int available;
  } cases[] = {
      {"gone twice is told once", "uu", 1, 0},
      {"a new try that fails is told again", "uru", 2, 0},
      {"a page without an outage is no news", "a", 0, 0},
      {"back after an outage is told once", "uaa", 1, 1},
      {"back after a failed new try", "urua", 2, 1},
      {"gone again once back", "uaua", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program heard;
    FakeBackend backend;
    ASSERT_EQ(backend.run(make_app(heard)), 0);
    for (const char* step = c.steps; *step; ++step) {
      if (*step == 'u') backend.on_pages_unavailable({true, "not installed"});
      if (*step == 'r') backend.on_pages_retrying();
      if (*step == 'a') backend.on_pages_available();
    }
    EXPECT_EQ(heard.unavailable, c.unavailable);
    EXPECT_EQ(heard.available, c.available);
  }
}

// What failed comes with the backend's engine, so that the program names what to get and
// where.
TEST_F(ShellCoreTest, TheProgramIsToldWhichEngineIsUnavailable) {
  shell.on_pages_unavailable({true, "not installed"});
  EXPECT_TRUE(program.why.engine_missing);
  EXPECT_EQ(program.why.detail, "not installed");
  EXPECT_EQ(program.why.engine.name, "the test's engine");
  EXPECT_EQ(program.why.engine.source, "https://engine.test/");
  EXPECT_TRUE(program.why.engine.tried_again_on_open);
}

// Ends are counted for a minute: a page whose process ends now and then is loaded again
// each time, and one that ends a fourth time within a minute is left.
TEST(ShellCorePageProcess, EndsAreCountedWithinOneMinute) {
  struct Case {
    const char* what;
    std::vector<int> seconds;  // when the page's process ends
    bool last_reloaded;
  } cases[] = {
      {"four ends in six seconds", {0, 2, 4, 6}, false},
      {"four ends in 59 seconds", {0, 20, 40, 59}, false},
      {"the first of four over a minute before the last", {0, 21, 42, 63}, true},
      {"ends a little over 20 seconds apart", {0, 21, 42, 63, 84, 105}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program program;
    FakeBackend shell;
    ASSERT_EQ(shell.run(make_app(program)), 0);
    std::chrono::steady_clock::time_point now{};
    shell.set_clock([&now] { return now; });
    ::testing::internal::CaptureStderr();
    for (int at : c.seconds) {
      now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(at);
      shell.on_page_process_gone(shell.window("main"));
    }
    (void)::testing::internal::GetCapturedStderr();
    std::vector<std::string> calls = shell.take_calls();
    std::size_t expected = c.seconds.size() - (c.last_reloaded ? 0 : 1);
    EXPECT_EQ(calls, std::vector<std::string>(expected, "reload main"));
  }
}

// The backend here works in logical pixels: a physical length is one over the window's
// scale, rounded, and nothing rounds to no size.
TEST_F(ShellCoreTest, SizesAndPlacesReachTheBackendInItsUnit) {
  struct Case {
    double scale;
    PixelUnit unit;
    Size size;
    Point at;
    int width, height, x, y;
  } cases[] = {
      // clang-format off
      {1,   PixelUnit::kLogical,  {400, 300}, {10, 20},  400, 300, 10,  20},
      {2,   PixelUnit::kLogical,  {400, 300}, {10, 20},  400, 300, 10,  20},
      {2,   PixelUnit::kPhysical, {400, 300}, {10, 21},  200, 150, 5,   11},
      {1.5, PixelUnit::kPhysical, {400, 300}, {-30, 15}, 267, 200, -20, 10},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + (c.unit == PixelUnit::kPhysical ? " physical" : " logical"));
    FakeWindow& w = shell.window("main");
    w.scale = c.scale;
    ASSERT_TRUE(shell.set_size("main", c.size, c.unit).ok());
    ASSERT_TRUE(shell.set_position("main", c.at, c.unit).ok());
    EXPECT_EQ((std::vector<int>{w.width, w.height, w.x, w.y}),
              (std::vector<int>{c.width, c.height, c.x, c.y}));
  }
  shell.window("main").scale = 2;
  for (Size none : {Size{0.8, 100}, Size{100, 0}, Size{-1, 5}}) {
    EXPECT_EQ(shell.set_size("main", none, PixelUnit::kPhysical).error(), "A window needs a positive size");
  }
}

// Centred on the work area of the monitor that holds the frame's centre, else the primary
// one (monitors: the primary 100 x 100 with a 90 high work area at scale 1, then one of
// 50 x 50 at x 100, scale 2).
TEST_F(ShellCoreTest, AWindowIsCentredOnTheWorkAreaOfItsMonitor) {
  struct Case {
    const char* what;
    Rect frame;
    double scale;
    int x, y;  // logical
  } cases[] = {
      {"on the primary monitor", {10, 10, 40, 20}, 1, 30, 35},
      {"on the second monitor", {110, 5, 20, 10}, 2, 58, 10},
      {"on no monitor", {500, 500, 40, 20}, 1, 30, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWindow& w = shell.window("main");
    w.frame = c.frame;
    w.scale = c.scale;
    ASSERT_TRUE(shell.center("main").ok());
    EXPECT_EQ(std::make_pair(w.x, w.y), std::make_pair(c.x, c.y));
  }
}

// A desktop that cannot be opened is an application that cannot be built: the build's
// error line, its status, and no window.
TEST(ShellCoreRun, ADesktopThatCannotBeOpenedEndsTheRunWithTheBuildError) {
  Program program;
  FakeBackend shell;
  shell.open_result = Error{"Could not open the display"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(shell.run(make_app(program)), 101);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "error while building Linkward: Could not open the display\n");
  EXPECT_FALSE(shell.has_window("main"));
}

// What program code throws in work run from the system's loop is reported in one line,
// whatever was thrown, and the loop goes on.
TEST(ShellCoreGuarded, WhatIsThrownIsReportedInOneLine) {
  struct Case {
    const char* name;
    std::function<void()> work;
    bool finished;
    const char* said;
  } cases[] = {
      {"work that ends well", [] {}, true, ""},
      {"a standard exception", [] { throw std::runtime_error("a fault"); }, false,
       "Linkward: Could not finish the work: a fault\n"},
      {"anything else", [] { throw 42; }, false, "Linkward: Could not finish the work\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(guarded("finish the work", c.work), c.finished);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
  }
}

TEST(ShellCoreRun, AWindowDefinedCentredIsCentredWhenMade) {
  Program program;
  FakeBackend shell;
  ShellApp app = make_app(program);
  app.windows[0].centered = true;
  ASSERT_EQ(shell.run(std::move(app)), 0);
  EXPECT_EQ(std::make_pair(shell.window("main").x, shell.window("main").y), std::make_pair(30, 35));
  EXPECT_EQ(std::make_pair(shell.window("picker").x, shell.window("picker").y), std::make_pair(0, 0));
}

// The page origin decides which documents the views may show, which are heard and which
// are told anything; the embedded page's own origin compared parsed (the cases of that
// comparison are the page origin's test).
TEST_F(ShellCoreTest, OnlyThePagesOwnDocumentsAreVisitedHeardAndTold) {
  FakeWindow& main = shell.window("main");
  struct Case {
    const char* url;
    bool visited;
  } cases[] = {
      {"https://app.test/index.html#picker", true},   {"https://app.test:443/other.html", true},
      {"https://app.test:8443/index.html", false},    {"http://app.test/index.html", false},
      {"https://app.test.example/index.html", false}, {"about:blank", false},
  };
  std::uint64_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(shell.on_navigation(main, c.url), c.visited);
    EXPECT_FALSE(shell.on_new_window(main, c.url));
    if (!c.visited) ++refused;
    EXPECT_EQ(shell.refused_navigations("main").value(), refused);
  }
  EXPECT_EQ(shell.refused_navigations("picker").value(), 0u);
  ASSERT_TRUE(shell.show("main").ok());
  main.document = "https://app.test.example/index.html";
  shell.from_page("main", {{"kind", "invoke"}, {"id", 1}, {"cmd", "keep"}});
  shell.emit("main", "state-changed", "1");
  shell.drain();
  EXPECT_TRUE(program.kept.empty());
  EXPECT_TRUE(shell.take_page("main").empty());
  main.document = "https://app.test/index.html";
  shell.emit("main", "state-changed", "2");
  shell.drain();
  EXPECT_EQ(shell.take_page("main"), std::vector<json>{event("state-changed", 2)});
}

TEST_F(ShellCoreTest, TheProbeFindsWindowsAsEveryRequestDoes) {
  std::vector<std::string> outcomes;
  auto keep = [&outcomes](const auto& result) { outcomes.push_back(result.ok() ? "ok" : result.error()); };
  shell.run_script("other", "return 1", keep);
  shell.snapshot("other", "x.png", keep);
  keep(shell.close("other"));
  keep(shell.window_rect("other"));
  keep(shell.refused_navigations("other"));
  shell.run_script("main", "return 1", keep);
  shell.snapshot("main", "x.png", keep);
  keep(shell.close("main"));
  keep(shell.window_rect("main"));
  keep(shell.refused_navigations("main"));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"No window labelled other", "No window labelled other",
                                                "No window labelled other", "No window labelled other",
                                                "No window labelled other", "ok", "ok", "ok", "ok", "ok"}));
  EXPECT_EQ(shell.take_calls(), (std::vector<std::string>{"run_script main", "snapshot main", "close main"}));
}

}  // namespace
}  // namespace lw
