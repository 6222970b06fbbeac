// The picker end to end with the real shell and page under an X display: a link that
// needs the user's choice, the picker next to the cursor, a choice made with the keys,
// Escape, focus loss and close, the main window's close, and "Quit".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "commands/placement.h"
#include "routing/routing.h"
#include "program/tray.h"
#include "live_app.h"
#include "support/recorder_output.h"
#include "support/picker_on_screen.h"

namespace lw {
namespace {

using testing::LiveApp;
using testing::wait_until;

LiveApp* g_app = nullptr;

class LiveEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    g_app = new LiveApp;
    std::string error = g_app->start(false);
    ASSERT_EQ(error, "");
  }
  void TearDown() override {
    if (!g_app || !g_app->shell) return;
    g_app->shell->exit(0);
    g_app->wait_exit();
    // The shell and its state stay: threads the program started may still hold them.
  }
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new LiveEnvironment);

const SourceApp kSlack{"slack.exe", "/opt/slack/slack.exe", "Slack"};

bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

// Routes a link that no rule takes, as the pipe server would, and waits until the
// picker shows it with the keyboard focus. The request's id, or 0.
std::uint64_t route_to_picker(const std::string& link) {
  handle_incoming_link(g_app->app(), link, kSlack, false);
  auto request = g_app->pending();
  if (!request || request->url != link) return 0;
  bool shown = wait_until([] {
    return g_app->visible(kPickerWindow) &&
           g_app->eval(kPickerWindow, "return document.hasFocus()") == "true";
  });
  return shown ? request->id : 0;
}

std::size_t launch_count() { return testing::recorded_launches(g_app->recorder_out).size(); }

TEST(LiveStart, FirstStartSwitchesAutostartOnScansAndShowsTheMainWindow) {
  ASSERT_TRUE(g_app);
  EXPECT_TRUE(g_app->autostart->is_enabled().value());
  auto config = read_config(testing::read_all(data_dir() + "/config.json"));
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_TRUE(config->autostartSet);
  {
    StateLock lock(g_app->state->mutex);
    ASSERT_EQ(g_app->state->state.targets.size(), 1u);
    EXPECT_EQ(g_app->state->state.targets[0].id, g_app->recorder_id);
  }
  EXPECT_TRUE(g_app->visible(kMainWindow));
  EXPECT_FALSE(g_app->visible(kPickerWindow));
  if (const char* scale = std::getenv("LW_EXPECT_SCALE")) {
    auto primary = g_app->shell->primary_monitor();
    ASSERT_TRUE(primary.ok() && *primary);
    EXPECT_EQ((*primary)->scale, std::atof(scale));
  }
}

TEST(LivePicker, ShowsNextToTheCursorAndTheChoiceOpensAndRemembers) {
  ASSERT_TRUE(g_app);
  auto primary = g_app->shell->primary_monitor();
  ASSERT_TRUE(primary.ok() && *primary);
  const Rect& area = (*primary)->work_area;
  // Near the bottom-right corner: the picker has to go above the cursor and stay inside.
  int cx = area.x + static_cast<int>(area.width) - 30;
  int cy = area.y + static_cast<int>(area.height) - 30;
  double s = (*primary)->scale;
  // The X server counts in physical pixels, as the shell's cursor does.
  ASSERT_TRUE(xdotool("mousemove " + std::to_string(cx) + " " + std::to_string(cy)));

  std::uint64_t id = route_to_picker("https://news.example.org/a");
  ASSERT_NE(id, 0u);
  std::optional<CursorPos> cursor;
  {
    StateLock lock(g_app->state->mutex);
    cursor = g_app->state->state.pending_cursor;
  }
  ASSERT_TRUE(cursor);
  EXPECT_EQ(*cursor, (CursorPos{static_cast<double>(cx), static_cast<double>(cy)}));

  // The page reports its height after rendering; the window follows it.
  Rect rect;
  PickerPlacement expected;
  bool placed = wait_until([&] {
    auto r = g_app->probe->window_rect(kPickerWindow);
    if (!r.ok()) return false;
    rect = *r;
    expected = place_picker(Point{cursor->x, cursor->y}, rect.height / s, **primary);
    return rect.x == expected.x && rect.y == expected.y && rect.width == expected.width;
  });
  EXPECT_TRUE(placed) << "window at " << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height
                      << ", expected " << expected.x << "," << expected.y << " " << expected.width << "x"
                      << expected.height;
  EXPECT_GE(rect.height, 160 * s);
  EXPECT_LE(rect.height, 760 * s);
  EXPECT_LT(rect.y + static_cast<double>(rect.height), cy);

  std::string dir = LW_SOURCE_DIR "/artifacts";
  std::filesystem::create_directories(dir);
  std::string shot =
      dir + "/picker-over-desktop" + (s == 1 ? "" : "-scale" + std::to_string(static_cast<int>(s))) + ".png";
  EXPECT_EQ(std::system(("import -window root '" + shot + "'").c_str()), 0);

  // Tab steps the remember choice from "Just once" to "This app" to "This site"; 1 takes
  // the first browser.
  ASSERT_TRUE(xdotool("key --delay 30 Tab Tab 1"));
  auto launches = testing::wait_for_launches(g_app->recorder_out, 1, std::chrono::seconds(20));
  EXPECT_EQ(launches, (std::vector<testing::Argv>{{"https://news.example.org/a"}}));
  EXPECT_TRUE(wait_until([] { return !g_app->visible(kPickerWindow); }));
  EXPECT_FALSE(g_app->pending());
  StateLock lock(g_app->state->mutex);
  const AppState& st = g_app->state->state;
  ASSERT_EQ(st.config.rules.size(), 1u);
  EXPECT_EQ(st.config.rules[0].when, Condition::site("news.example.org"));
  EXPECT_EQ(st.config.rules[0].target, g_app->recorder_id);
  ASSERT_FALSE(st.history.empty());
  EXPECT_EQ(st.history[0].via, "picked");
  EXPECT_EQ(read_config(testing::read_all(data_dir() + "/config.json")).value().rules, st.config.rules);
}

TEST(LivePicker, EscapeFocusLossAndCloseDropTheLink) {
  ASSERT_TRUE(g_app);
  std::size_t before = launch_count();
  struct Case {
    const char* name;
    std::function<void()> dismiss;
  };
  const Case cases[] = {
      {"Escape", [] { ASSERT_TRUE(xdotool("key Escape")); }},
      {"focus loss", [] { show_main_window(*g_app->shell); }},
      {"close", [] { (void)g_app->probe->close(kPickerWindow); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string link = "https://other.example.net/" + std::to_string(++n);
    std::uint64_t id = route_to_picker(link);
    ASSERT_NE(id, 0u);
    c.dismiss();
    EXPECT_TRUE(wait_until([] { return !g_app->visible(kPickerWindow) && !g_app->pending(); }));
    EXPECT_EQ(picker_choose(g_app->app(), *g_app->shell, id, g_app->recorder_id, "once").error(),
              "This link was already handled");
    EXPECT_TRUE(g_app->shell->has_window(kPickerWindow));
  }
  EXPECT_EQ(launch_count(), before);
}

// A browser that will not start: the page hears why, and the link comes back in the
// picker as a new request that the hide before the launch does not cancel.
TEST(LivePicker, AFailedLaunchShowsTheLinkAgain) {
  ASSERT_TRUE(g_app);
  {
    StateLock lock(g_app->state->mutex);
    Target gone = g_app->state->state.targets.at(0);
    gone.id = "test:gone";
    gone.browserName = "Gone";
    gone.exe = g_app->dir.path("gone-browser");
    g_app->state->state.targets.push_back(gone);
  }
  std::uint64_t id = route_to_picker("https://retry.example.com/");
  ASSERT_NE(id, 0u);
  std::string answer = g_app->eval(
      kPickerWindow, "try { await __LINKWARD__.invoke('picker_choose', {id: " + std::to_string(id) +
                         ", target: 'test:gone', remember: 'site'}); return 'opened'; }"
                         " catch (e) { return e; }");
  EXPECT_EQ(answer.rfind("\"Couldn't start Gone: ", 0), 0u) << answer;
  EXPECT_TRUE(wait_until([&] {
    auto p = g_app->pending();
    return p && p->id == id + 1 && g_app->visible(kPickerWindow);
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto again = g_app->pending();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, id + 1);
  EXPECT_EQ(again->url, "https://retry.example.com/");
  EXPECT_TRUE(g_app->visible(kPickerWindow));
  {
    StateLock lock(g_app->state->mutex);
    EXPECT_EQ(g_app->state->state.config.rules.size(), 1u);
    g_app->state->state.targets.pop_back();
  }
  g_app->on_loop([] { cancel_pending_picker(g_app->app(), *g_app->shell); });
}

// Each showing puts its own link on the screen first: never, not for one frame, the
// picture of the link the picker showed before.
TEST(LivePicker, AShowingNeverPutsThePreviousLinkOnTheScreen) {
  ASSERT_TRUE(g_app);
  testing::PickerOnScreen screen;
  ASSERT_TRUE(screen.open());
  std::optional<testing::Frame> previous;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::string link = "https://" + std::string(i + 1, 'q') + ".example.com/" + std::to_string(i);
    testing::Showing s = testing::watch_showing(
        screen, [&] { handle_incoming_link(g_app->app(), link, kSlack, false); },
        previous ? &*previous : nullptr);
    ASSERT_GE(s.drawn_ms, 0) << "never shown";
    EXPECT_FALSE(s.previous_first);
    if (previous) {
      EXPECT_FALSE(s.final == *previous);
    }
    previous = s.final;
    g_app->on_loop([] { cancel_pending_picker(g_app->app(), *g_app->shell); });
    ASSERT_TRUE(wait_until([&] { return !screen.viewable(); }));
  }
}

TEST(LiveWindows, ClosingTheMainWindowOnlyHidesIt) {
  ASSERT_TRUE(g_app);
  show_main_window(*g_app->shell);
  ASSERT_TRUE(wait_until([] { return g_app->visible(kMainWindow); }));
  (void)g_app->probe->close(kMainWindow);
  EXPECT_TRUE(wait_until([] { return !g_app->visible(kMainWindow); }));
  EXPECT_TRUE(g_app->shell->has_window(kMainWindow));
  // The tray's left click brings it back on release only.
  TrayEvent press;
  press.state = ButtonState::kDown;
  g_app->on_loop([&] { handle_tray_event(*g_app->shell, press); });
  EXPECT_FALSE(g_app->visible(kMainWindow));
  TrayEvent release;
  g_app->on_loop([&] { handle_tray_event(*g_app->shell, release); });
  EXPECT_TRUE(wait_until([] { return g_app->visible(kMainWindow); }));
}

// Last: it ends the event loop.
TEST(LiveTray, QuitEndsTheLoopWithZero) {
  ASSERT_TRUE(g_app);
  g_app->shell->post([] { handle_menu_event(*g_app->shell, "quit"); });
  EXPECT_EQ(g_app->wait_exit(), 0);
}

}  // namespace
}  // namespace lw
