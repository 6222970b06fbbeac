/*
 * Checks the tray definition that make_tray builds: its id, tooltip and two-item menu, and what
 * its event and menu callbacks ask of a FakeShell, judged by the shell's recorded calls. Each case
 * builds a fresh tray and shell, so no calls carry over between cases.
 */
#include "program/tray.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace lw {
namespace {

// The calls that showing the main window records, in this order; both a left-button release and
// the "open" item must record exactly these.
const std::vector<std::string> kShowMain = {"unminimize main", "show main", "focus main"};

TEST(Tray, IconAndMenu) {
  TrayDef tray = make_tray();
  EXPECT_EQ(tray.id, "linkward");
  EXPECT_EQ(tray.tooltip, "Linkward \xE2\x80\x94 link router");
  ASSERT_EQ(tray.menu.size(), 2u);
  EXPECT_EQ(tray.menu[0].id, "open");
  EXPECT_EQ(tray.menu[0].label, "Open Linkward");
  EXPECT_EQ(tray.menu[1].id, "quit");
  EXPECT_EQ(tray.menu[1].label, "Quit");
  EXPECT_TRUE(tray.use_app_icon);
  EXPECT_TRUE(tray.on_event);
  EXPECT_TRUE(tray.on_menu);
}

TEST(Tray, OnlyTheLeftButtonsReleaseShowsTheMainWindow) {
  struct Case {
    TrayEventKind kind;
    MouseButton button;
    ButtonState state;
    bool shows;
  };
  using K = TrayEventKind;
  using B = MouseButton;
  using S = ButtonState;
  // Only the first row, a left-button click on release, shows the window; the others differ from
  // it in kind, button or state.
  const Case cases[] = {
      {K::kClick, B::kLeft, S::kUp, true},    {K::kClick, B::kLeft, S::kDown, false},
      {K::kClick, B::kRight, S::kUp, false},  {K::kClick, B::kRight, S::kDown, false},
      {K::kClick, B::kMiddle, S::kUp, false}, {K::kDoubleClick, B::kLeft, S::kUp, false},
      {K::kEnter, B::kLeft, S::kUp, false},   {K::kMove, B::kLeft, S::kUp, false},
      {K::kLeave, B::kLeft, S::kUp, false},
  };
  for (const Case& c : cases) {
    testing::FakeShell shell;
    TrayEvent event;
    event.kind = c.kind;
    event.button = c.button;
    event.state = c.state;
    make_tray().on_event(shell, event);
    EXPECT_EQ(shell.calls, c.shows ? kShowMain : std::vector<std::string>{})
        << static_cast<int>(c.kind) << " " << static_cast<int>(c.button) << " " << static_cast<int>(c.state);
  }
}

TEST(Tray, MenuItems) {
  struct Case {
    const char* id;
    std::vector<std::string> calls;
  };
  // Ids match exactly, so a different letter case, a trailing space or an empty id records no
  // call.
  const Case cases[] = {
      {"open", kShowMain}, {"quit", {"exit 0"}}, {"Quit", {}}, {"quit ", {}}, {"", {}},
  };
  for (const Case& c : cases) {
    testing::FakeShell shell;
    make_tray().on_menu(shell, c.id);
    EXPECT_EQ(shell.calls, c.calls) << c.id;
  }
}

}  // namespace
}  // namespace lw
