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
  EXPECT_EQ(host.shell(), &shell);
}

// Once the shell's loop is over, or when it never started, whatever waits for the shell
// goes on without it: the router that is stopped then must not wait for ever.
TEST(ShellHost, NothingWaitsForAShellThatWasDetached) {
  // A shell that never started: the router already waits for it when the loop ends.
  {
    ShellHost host;
    auto cursor = std::async(std::launch::async, [&] { return host.cursor_position(); });
    EXPECT_EQ(cursor.wait_for(50ms), std::future_status::timeout);
    host.detach();
    ASSERT_EQ(cursor.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(cursor.get(), std::nullopt);
  }
  // After the loop of a shell that ran: nothing reaches it any more.
  ShellHost host;
  testing::FakeShell shell;
  shell.cursor = Point{1, 2};
  host.attach(shell);
  host.detach();
  EXPECT_EQ(host.shell(), nullptr);
  EXPECT_EQ(host.cursor_position(), std::nullopt);
  host.emit("main", "state-changed", "null");
  EXPECT_TRUE(shell.emitted.empty());
}

}  // namespace
}  // namespace lw
