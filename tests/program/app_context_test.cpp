/*
 * Checks the application description that make_app_context and build_app_context return: the
 * product's identity, the autostart arguments, the two windows and the bridge rights each window
 * gets. It also checks the shell description that to_shell_app derives from it, including where
 * the web engine keeps its data. The last tests drive show_main_window against RecordingShell, a
 * fake shell that logs each window request in the order it is made. That fake can refuse every
 * request, or report the main window as not yet there.
 */
#include "program/app_context.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <string>

#include "support/sandbox.h"

namespace lw {
namespace {

// Linear search by label that returns the first match, or nullptr when no window has that label.
// The pointer refers into c.windows, so it is only valid while c lives.
const WindowDef* window(const AppContext& c, const std::string& label) {
  for (const WindowDef& w : c.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

TEST(AppContext, IdentityAndWindows) {
  AppContext c = make_app_context();
  EXPECT_EQ(c.identity.product_name, "Linkward");
  EXPECT_EQ(c.identity.version, "0.1.0");
  EXPECT_EQ(c.identity.identifier, "app.linkward.router");
  EXPECT_EQ(c.autostart_args, std::vector<std::string>{"--background"});
  // The count is checked on its own because finding both labels below would not catch a third
  // window.
  ASSERT_EQ(c.windows.size(), 2u);

  const WindowDef* main = window(c, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(main->title, "Linkward");
  EXPECT_EQ(main->size.width, 980);
  EXPECT_EQ(main->size.height, 680);
  ASSERT_TRUE(main->min_size.has_value());
  EXPECT_EQ(main->min_size->width, 820);
  EXPECT_EQ(main->min_size->height, 560);
  EXPECT_TRUE(main->centered && main->resizable && main->decorations);
  EXPECT_FALSE(main->always_on_top || main->skip_taskbar);

  const WindowDef* picker = window(c, "picker");
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->page, "index.html#picker");
  EXPECT_EQ(picker->title, "Open link with\u2026");
  EXPECT_EQ(picker->size.width, 400);
  EXPECT_EQ(picker->size.height, 420);
  EXPECT_FALSE(picker->min_size.has_value());
  EXPECT_FALSE(picker->centered || picker->resizable || picker->decorations);
  EXPECT_TRUE(picker->always_on_top && picker->skip_taskbar);
}

TEST(AppContext, BothWindowsMayCallListenAndDrag) {
  AppContext c = make_app_context();
  for (const char* label : {"main", "picker"}) {
    bool commands = false, events = false, dragging = false;
    for (const BridgeGrant& g : c.grants) {
      // A grant applies to a window only when the window's label is listed in it. Rights are OR-ed
      // over all the grants that apply, so one window may get each right from a different grant.
      if (std::find(g.windows.begin(), g.windows.end(), label) == g.windows.end()) continue;
      commands |= g.commands;
      events |= g.events;
      dragging |= g.dragging;
    }
    EXPECT_TRUE(commands && events && dragging) << label;
  }
}

TEST(AppContext, BuildHandsBackTheContext) {
  // The sandbox is created before building so that the data folder is resolved inside it; the
  // expectation at the end compares against its local app-data path.
  testing::Sandbox sandbox;
  auto built = build_app_context();
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(built->windows.size(), 2u);
  ShellApp app = to_shell_app(*built);
  EXPECT_EQ(app.windows.size(), 2u);
  // The web engine keeps its data in Linkward's folder of the local profile, not with the
  // roaming rules.
  EXPECT_EQ(app.data_folder, sandbox.local_app_data() + platform::kPathSep + "Linkward");
}

// Records the window requests in the order they are made.
struct RecordingShell : Shell {
  std::deque<std::string> log;
  // has_window answers true only for "main", and only while this is set.
  bool main_exists = true;
  // When set, every window request is still logged and then returns the "refused" error, so the
  // log also shows calls that failed.
  bool fail = false;

  Status note(const std::string& what, const std::string& label) {
    log.push_back(what + " " + label);
    if (fail) return Error{"refused"};
    return {};
  }
  int run(ShellApp) override { return 0; }
  void exit(int) override {}
  // Runs the work at once on the caller's thread, so posted work has finished before the call that
  // posted it returns.
  void post(std::function<void()> work) override { work(); }
  bool has_window(const std::string& label) override { return main_exists && label == "main"; }
  Status show(const std::string& l) override { return note("show", l); }
  Status hide(const std::string& l) override { return note("hide", l); }
  Status focus(const std::string& l) override { return note("focus", l); }
  Status unminimize(const std::string& l) override { return note("unminimize", l); }
  Status set_always_on_top(const std::string& l, bool) override { return note("top", l); }
  Status center(const std::string& l) override { return note("center", l); }
  Status set_size(const std::string& l, Size, PixelUnit) override { return note("size", l); }
  Status set_position(const std::string& l, Point, PixelUnit) override { return note("move", l); }
  Result<bool> is_visible(const std::string&) override { return false; }
  Result<Point> cursor_position() override { return Point{}; }
  Result<std::optional<Monitor>> monitor_from_point(Point) override { return std::optional<Monitor>(); }
  Result<std::optional<Monitor>> primary_monitor() override { return std::optional<Monitor>(); }
  void emit(const std::string&, const std::string&, const std::string&) override {}
  Status create_tray(TrayDef) override { return {}; }
};

TEST(ShowMainWindow, RestoresShowsAndFocusesInThatOrderWhateverFails) {
  // Both passes expect the same three entries, so a refused step must not stop the steps after it.
  for (bool fail : {false, true}) {
    RecordingShell shell;
    shell.fail = fail;
    show_main_window(shell);
    EXPECT_EQ(shell.log, (std::deque<std::string>{"unminimize main", "show main", "focus main"}))
        << (fail ? "failing" : "succeeding");
  }
}

TEST(ShowMainWindow, DoesNothingBeforeTheWindowExists) {
  RecordingShell shell;
  // With this cleared, has_window is false for every label, so show_main_window must make no
  // request at all.
  shell.main_exists = false;
  show_main_window(shell);
  EXPECT_TRUE(shell.log.empty());
}

}  // namespace
}  // namespace lw
