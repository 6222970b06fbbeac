// What every desktop shell does alike, run unchanged against the shell of this build:
// the GTK shell on WebKitGTK (Linux, on an X display) and the Windows shell on the
// WebView2 test double (under Wine). The shell runs the program's own window
// definitions with a fake program's handlers; shell_stage.h is all that differs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "commands/window_labels.h"
#include "support/fake_program.h"
#include "shell/shell_stage.h"
#include "support/wait_until.h"
#include "url/url.h"

namespace lw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::PageResponse;
using testing::wait_until;

fake::Program g_program;
std::unique_ptr<testing::ShellStage> g_stage;

Shell& shell() { return g_stage->shell(); }

bool visible(const char* label) {
  Result<bool> v = shell().is_visible(label);
  return v.ok() && *v;
}

std::string describe(Rect r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

Rect rect_of(const char* label) {
  Result<Rect> r = g_stage->probe().window_rect(label);
  return r.ok() ? *r : Rect{};
}

bool rect_is(const char* label, Rect want) {
  Rect r = rect_of(label);
  return r.x == want.x && r.y == want.y && r.width == want.width && r.height == want.height;
}

// A picture of what the window shows, for whoever reads the test's artifacts; no check of
// the shell (not every backend can take one, and WebKit has been seen, under load, never
// to finish one of a window it had just shown).
void save_snapshot(const std::string& label) {
  std::string dir = LW_SOURCE_DIR "/artifacts";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/shell-" + label + ".png";
  auto done = std::make_shared<std::promise<std::string>>();
  auto outcome = done->get_future();
  shell().post([label, path, done] {
    g_stage->probe().snapshot(label, path, [done](Status s) { done->set_value(s.ok() ? "" : s.error()); });
  });
  std::string error =
      outcome.wait_for(20s) == std::future_status::ready ? outcome.get() : "no snapshot in 20 s";
  if (!error.empty()) std::fprintf(stderr, "no snapshot of %s: %s\n", label.c_str(), error.c_str());
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page's build when there is one, else the placeholder that stands in for it.
std::filesystem::path page_root() {
  std::filesystem::path built = LW_SOURCE_DIR "/web/dist";
  return std::filesystem::exists(built / "index.html") ? built : LW_SOURCE_DIR "/src/shell/placeholder";
}

class StageEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto stage = testing::make_stage();
    Status started = stage->start(g_program.app());
    if (!started) {
      ADD_FAILURE() << "the shell did not start: " << started.error();
      return;
    }
    g_stage = std::move(stage);
  }
  void TearDown() override { g_stage.reset(); }
};

class Contract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_stage) GTEST_SKIP() << "the shell did not start";
  }
};

using ShellPages = Contract;
using ShellEvents = Contract;
using ShellWindows = Contract;

TEST_F(ShellPages, BothWindowsStartHiddenOnTheEmbeddedPage) {
  const std::string o = g_stage->page_origin();
  struct Case {
    const char* label;
    std::string url;
  } cases[] = {
      {kMainWindow, o + "/index.html"},
      {kPickerWindow, o + "/index.html#picker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(shell().has_window(c.label));
    EXPECT_FALSE(visible(c.label));
    Result<std::string> url = g_stage->page_url(c.label);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(*url, c.url);
  }
  EXPECT_FALSE(shell().has_window("other"));
}

// Every file of the page, with its bytes and the type a browser needs to use it.
TEST_F(ShellPages, EveryFileOfThePageIsServedWithItsBytesAndType) {
  const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},
  };
  std::filesystem::path root = page_root();
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(entry.path(), root).generic_string();
    SCOPED_TRACE(rel);
    ++files;
    Result<PageResponse> r = g_stage->request(kPickerWindow, "GET", "/" + rel);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body == file_bytes(entry.path())) << r->body.size() << " bytes";
    auto type = types.find(entry.path().extension().string());
    if (type != types.end()) {
      EXPECT_EQ(r->headers["content-type"], type->second);
    }
  }
  EXPECT_GT(files, 1);
}

// GET and HEAD of the page's own files, nothing else; nothing for other origins, which
// the page never needs to read it.
TEST_F(ShellPages, RequestsAreAnsweredByOnePolicy) {
  const std::string index = file_bytes(page_root() / "index.html");
  ASSERT_FALSE(index.empty());
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* type;         // nullptr: not checked
    const std::string* body;  // nullptr: not checked
    const char* allow;        // the Allow header, nullptr when there is none
  } cases[] = {
      {"GET", "/index.html", 200, "text/html; charset=utf-8", &index, nullptr},
      {"GET", "/", 200, "text/html; charset=utf-8", &index, nullptr},
      {"GET", "/index.html?v=2#top", 200, "text/html; charset=utf-8", &index, nullptr},
      {"GET", "/assets/../index.html", 200, "text/html; charset=utf-8", &index, nullptr},
      {"HEAD", "/index.html", 200, "text/html; charset=utf-8", nullptr, nullptr},
      {"GET", "/no/such/file.js", 404, nullptr, nullptr, nullptr},
      {"GET", "/../../windows/win.ini", 404, nullptr, nullptr, nullptr},
      {"GET", "/%2e%2e/%2e%2e/windows/win.ini", 404, nullptr, nullptr, nullptr},
      {"POST", "/index.html", 405, nullptr, nullptr, "GET, HEAD"},
      {"PUT", "/index.html", 405, nullptr, nullptr, "GET, HEAD"},
      {"DELETE", "/index.html", 405, nullptr, nullptr, "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Result<PageResponse> r = g_stage->request(kMainWindow, c.method, c.path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, c.status);
    if (c.type) {
      EXPECT_EQ(r->headers["content-type"], c.type);
    }
    if (c.body) {
      EXPECT_TRUE(r->body == *c.body) << r->body.size() << " bytes";
    }
    if (std::string(c.method) == "HEAD") {
      EXPECT_EQ(r->body, "");
    }
    EXPECT_EQ(r->headers.count("allow") ? r->headers["allow"] : "", c.allow ? c.allow : "");
    // The page is same-origin: no other origin is let read it.
    EXPECT_EQ(r->headers.count("access-control-allow-origin"), 0u);
  }
}

// Addresses that look like the page's own without being it, for the origin of this build.
struct Destination {
  std::string url;
  bool ours;
};

std::vector<Destination> destinations() {
  const std::string o = g_stage->page_origin();
  std::optional<Url> origin = parse_url(o + "/");
  if (!origin) return {};
  const std::string scheme = std::string(origin->scheme());
  const std::string host = std::string(origin->hostname());
  const std::string other_scheme = scheme == "https" ? "http" : "https";
  return {
      {"https://example.com/", false},
      {scheme + "://" + host + ".evil.com/index.html", false},
      {scheme + "://evil" + host + "/index.html", false},
      {scheme + "://" + host + "@evil.com/index.html", false},
      {other_scheme + "://" + host + "/index.html", false},
      {scheme + "://" + host + ":8443/index.html", false},
      {"about:blank", false},
      {"file:///index.html", false},
      {"javascript:void(0)", false},
      {o + "/index.html", true},
  };
}

TEST_F(ShellPages, OnlyThePagesOwnOriginIsNavigatedTo) {
  std::vector<Destination> cases = destinations();
  ASSERT_FALSE(cases.empty());
  for (const Destination& c : cases) {
    SCOPED_TRACE(c.url);
    Result<bool> refused = g_stage->navigation_refused(kMainWindow, c.url);
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(*refused, !c.ours);
    Result<std::string> now = g_stage->page_url(kMainWindow);
    EXPECT_EQ(now.ok() ? *now : now.error(), g_stage->page_origin() + "/index.html");
  }
}

TEST_F(ShellPages, NoPageOpensANewWindow) {
  for (const Destination& c : destinations()) {
    SCOPED_TRACE(c.url);
    Result<bool> refused = g_stage->new_window_refused(kPickerWindow, c.url);
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_TRUE(*refused);
  }
}

using ShellBridge = Contract;

TEST_F(ShellBridge, APagesCallIsAnsweredOrRejectedWithTheErrorText) {
  struct Case {
    const char* label;
    const char* command;
    const char* args;
    json answer;          // when answered
    const char* refusal;  // when rejected
  } cases[] = {
      {kMainWindow,
       "echo",
       R"({"a":1,"b":"x"})",
       {{"window", "main"}, {"args", {{"a", 1}, {"b", "x"}}}},
       nullptr},
      {kPickerWindow, "echo", "{}", {{"window", "picker"}, {"args", json::object()}}, nullptr},
      {kMainWindow, "slow", "{}", {1, 2, 3}, nullptr},
      {kMainWindow, "fail", "{}", nullptr, "it failed: \"quoted\""},
      {kMainWindow, "Echo", "{}", nullptr, "Command Echo not found"},
      {kMainWindow, "drop", "{}", nullptr, "The command gave no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.command);
    Result<std::string> got = g_stage->invoke(c.label, c.command, c.args);
    if (c.refusal) {
      EXPECT_EQ(got.ok() ? "answered " + *got : got.error(), c.refusal);
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(json::parse(*got), c.answer);
    }
  }
}

// The picker draws while hidden: its page gets its events at once. The main window's page
// waits while hidden, and once shown gets the latest event of each name, once.
TEST_F(ShellEvents, EventsReachTheirWindowAndAHiddenPageGetsTheLatestOfEachWhenShown) {
  for (const char* label : {kMainWindow, kPickerWindow}) {
    for (const char* name : {"lw-test", "lw-other"}) ASSERT_TRUE(g_stage->listen(label, name).ok());
  }
  auto heard = [](const char* label, const char* name) {
    Result<std::vector<std::string>> got = g_stage->heard(label, name);
    std::vector<json> out;
    for (const std::string& text : got.ok() ? *got : std::vector<std::string>{})
      out.push_back(json::parse(text));
    return out;
  };
  ASSERT_FALSE(visible(kMainWindow));
  // From another thread, as the program's pipe server would.
  std::thread([] {
    shell().emit(kPickerWindow, "lw-test", R"({"n":1})");
    shell().emit(kMainWindow, "lw-test", R"({"n":2})");
    shell().emit(kMainWindow, "lw-other", R"({"m":1})");
    shell().emit(kMainWindow, "lw-test", R"({"n":3})");
  }).join();
  EXPECT_TRUE(wait_until([&] { return heard(kPickerWindow, "lw-test").size() == 1; }));
  EXPECT_EQ(heard(kPickerWindow, "lw-test"), std::vector<json>{json({{"n", 1}})});
  // Queued behind the emits: once this answers, they have been handled.
  (void)shell().is_visible(kMainWindow);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(heard(kMainWindow, "lw-test").empty());
  EXPECT_TRUE(heard(kMainWindow, "lw-other").empty());

  show_main_window(shell());
  EXPECT_TRUE(wait_until([&] { return heard(kMainWindow, "lw-test").size() == 1; }));
  EXPECT_TRUE(wait_until([&] { return heard(kMainWindow, "lw-other").size() == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(heard(kMainWindow, "lw-test"), std::vector<json>{json({{"n", 3}})});
  EXPECT_EQ(heard(kMainWindow, "lw-other"), std::vector<json>{json({{"m", 1}})});
  EXPECT_EQ(heard(kPickerWindow, "lw-test").size(), 1u);
  EXPECT_TRUE(heard(kPickerWindow, "lw-other").empty());
  (void)shell().hide(kMainWindow);
  EXPECT_TRUE(wait_until([] { return !visible(kMainWindow); }));
}

// The scaled runs (GDK_SCALE=2; 144 DPI under Wine) check that physical pixels are not
// taken as logical ones, nor logical as physical.
TEST_F(ShellWindows, ThePickerIsPlacedAndSizedInPhysicalOrLogicalPixels) {
  Result<std::optional<Monitor>> monitor = shell().primary_monitor();
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  ASSERT_TRUE(monitor->has_value());
  double s = (*monitor)->scale;
  if (const char* expected = std::getenv("LW_EXPECT_SCALE")) {
    EXPECT_EQ(s, std::atof(expected));
  }
  Result<std::optional<Monitor>> under = shell().monitor_from_point({10, 10});
  ASSERT_TRUE(under.ok() && under->has_value());
  EXPECT_FALSE(shell().monitor_from_point({-100000, -100000}).value().has_value());
  EXPECT_TRUE(shell().cursor_position().ok());

  auto px = [s](double logical) { return static_cast<std::int32_t>(std::lround(logical * s)); };
  auto upx = [&px](double logical) { return static_cast<std::uint32_t>(px(logical)); };
  struct Case {
    Point at;
    Size size;
    PixelUnit unit;
    Rect want;
  } cases[] = {
      {{100 * s, 150 * s}, {400 * s, 300 * s}, PixelUnit::kPhysical, {px(100), px(150), upx(400), upx(300)}},
      {{120, 90}, {400, 300}, PixelUnit::kPhysical, {120, 90, 400, 300}},
      {{100, 60}, {400, 420}, PixelUnit::kLogical, {px(100), px(60), upx(400), upx(420)}},
  };
  // Queued from this thread and carried out in order by the loop; the picker shows once
  // its page has drawn what it shows now.
  ASSERT_TRUE(shell().show(kPickerWindow).ok());
  ASSERT_TRUE(g_stage->draw(kPickerWindow).ok());
  EXPECT_TRUE(wait_until([] { return visible(kPickerWindow); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.want));
    ASSERT_TRUE(shell().set_position(kPickerWindow, c.at, c.unit).ok());
    ASSERT_TRUE(shell().set_size(kPickerWindow, c.size, c.unit).ok());
    EXPECT_TRUE(wait_until([&] { return rect_is(kPickerWindow, c.want); }))
        << describe(rect_of(kPickerWindow));
  }
  std::this_thread::sleep_for(300ms);
  save_snapshot(kPickerWindow);
  EXPECT_TRUE(shell().hide(kPickerWindow).ok());
  EXPECT_TRUE(wait_until([] { return !visible(kPickerWindow); }));
}

// The one window option the backends carry out most differently. A hidden main window's
// page is told it is hidden, so that it leaves work it would only show; the picker's page
// goes on drawing while hidden, so that each showing puts its current picture on the
// screen at once.
TEST_F(ShellWindows, OnlyThePickersPageDrawsWhileHidden) {
  auto draws = [](const char* label) {
    Result<bool> d = g_stage->page_draws(label);
    return d.ok() && *d;
  };
  struct Case {
    const char* step;
    std::function<void()> take;
    bool main_shown;
  } cases[] = {
      {"both hidden", [] {}, false},
      {"main shown", [] { show_main_window(shell()); }, true},
      {"main hidden again", [] { (void)shell().hide(kMainWindow); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    c.take();
    EXPECT_TRUE(wait_until([&] { return visible(kMainWindow) == c.main_shown; }));
    EXPECT_TRUE(wait_until([&] { return draws(kMainWindow) == c.main_shown; }));
    EXPECT_FALSE(visible(kPickerWindow));
    EXPECT_TRUE(draws(kPickerWindow));
  }
}

TEST_F(ShellWindows, MainKeepsItsMinimumSize) {
  double s = shell().primary_monitor().value()->scale;
  auto px = [s](double logical) { return static_cast<std::uint32_t>(std::lround(logical * s)); };
  show_main_window(shell());
  ASSERT_TRUE(wait_until([] { return visible(kMainWindow); }));
  ASSERT_TRUE(shell().set_size(kMainWindow, {200, 100}, PixelUnit::kLogical).ok());
  EXPECT_TRUE(wait_until([&] {
    Rect r = rect_of(kMainWindow);
    return r.width >= px(820) && r.height >= px(560);
  })) << describe(rect_of(kMainWindow));
  // A size above the minimum is taken as asked (small enough to fit the test display at 1.5).
  ASSERT_TRUE(shell().set_size(kMainWindow, {880, 580}, PixelUnit::kLogical).ok());
  EXPECT_TRUE(wait_until([&] {
    Rect r = rect_of(kMainWindow);
    return r.width == px(880) && r.height == px(580);
  })) << describe(rect_of(kMainWindow));
  (void)shell().hide(kMainWindow);
  EXPECT_TRUE(wait_until([] { return !visible(kMainWindow); }));
}

TEST_F(ShellWindows, CloseOfMainAsksTheProgramWhichKeepsItHidden) {
  show_main_window(shell());
  ASSERT_TRUE(wait_until([] { return visible(kMainWindow); }));
  std::this_thread::sleep_for(300ms);
  save_snapshot(kMainWindow);
  g_program.forget();
  EXPECT_TRUE(g_stage->probe().close(kMainWindow).ok());
  EXPECT_TRUE(wait_until([] { return !visible(kMainWindow); }));
  bool asked = false;
  for (auto& [label, event] : g_program.events()) {
    asked = asked || (label == kMainWindow && event.kind == WindowEventKind::kCloseRequested);
  }
  EXPECT_TRUE(asked);
  EXPECT_TRUE(shell().has_window(kMainWindow));
  Result<std::string> url = g_stage->page_url(kMainWindow);
  EXPECT_EQ(url.ok() ? *url : url.error(), g_stage->page_origin() + "/index.html");
}

}  // namespace
}  // namespace lw

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new lw::StageEnvironment);
  return RUN_ALL_TESTS();
}
