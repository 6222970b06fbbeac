// The routing core's host before and after the desktop shell exists.
#include "program/shell_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/fake_shell.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

// Links are routed while the shell still loads: events before it are dropped (the pages
// read the state when they load), and the cursor a picker request needs is asked once the
// shell is there.
TEST(ShellHost, WorksBeforeTheShellExists) {
  ShellHost host;
  host.emit("main", "state-changed", "null");

  auto cursor = std::async(std::launch::async, [&] { return host.cursor_position(); });
  EXPECT_EQ(cursor.wait_for(100ms), std::future_status::timeout);

  testing::FakeShell shell;
  shell.cursor = Point{12, 34};
  host.attach(shell);
  ASSERT_EQ(cursor.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(cursor.get(), (CursorPos{12, 34}));

  host.emit("picker", "picker-request", "{}");
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0].event, "picker-request");
  EXPECT_EQ(&host.shell(), &shell);
}

// Loading the shell waits for the first link's routing: until it is routed, or until the
// routing asks for the shell.
TEST(ShellHost, ShellLoadsOnceTheFirstLinkIsRoutedOrNeedsIt) {
  for (bool routed : {true, false}) {
    ShellHost host;
    auto load = std::async(std::launch::async, [&] { host.wait_to_load_shell(); });
    EXPECT_EQ(load.wait_for(50ms), std::future_status::timeout);
    std::future<std::optional<CursorPos>> picker;
    if (routed) {
      host.may_load_shell();
    } else {
      picker = std::async(std::launch::async, [&] { return host.cursor_position(); });
    }
    EXPECT_EQ(load.wait_for(10s), std::future_status::ready) << routed;
    testing::FakeShell shell;
    host.attach(shell);
    if (picker.valid()) {
      EXPECT_TRUE(picker.get());
    }
  }
}

}  // namespace
}  // namespace lw
