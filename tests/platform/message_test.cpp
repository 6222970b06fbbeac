// A message to the user: a box of its own on Windows that the caller does not wait for,
// one line on the standard error stream elsewhere.
#include "platform/message.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/windows/wide.h"
#include "support/message_box.h"
#include "support/wait_until.h"
#endif

namespace lw::platform {
namespace {

#ifdef _WIN32
using testing::find_box;
using testing::Statics;
using testing::statics_of;
using testing::wait_until;

TEST(ShowMessage, AMessageBoxTheCallerDoesNotWaitFor) {
  const std::string title = "Linkward \xe2\x80\x94 test";
  const std::string text = "The first paragraph.\n\nThe second, with \xc3\xa9 and \xe2\x82\xac.";
  std::atomic<bool> closed = false;
  ASSERT_TRUE(show_message(title, text, [&closed] { closed = true; }).ok());
  // Back here while the box is still open: the box has a thread of its own.
  HWND box = nullptr;
  ASSERT_TRUE(wait_until([&] { return (box = find_box(to_wide(title))) != nullptr; }));
  EXPECT_TRUE(IsWindowVisible(box));
  Statics statics = statics_of(box);
  EXPECT_NE(std::find(statics.texts.begin(), statics.texts.end(), to_wide(text)), statics.texts.end());
  // The system's warning icon, which is shared: the box shows that very handle.
  EXPECT_EQ(statics.icons, std::vector<HICON>{LoadIconW(nullptr, IDI_WARNING)});

  EXPECT_FALSE(closed);

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(wait_until([&] { return !IsWindow(box); }));
  EXPECT_TRUE(wait_until([&] { return closed.load(); }));
}
#else
TEST(ShowMessage, OneLineOnTheStandardErrorStream) {
  ::testing::internal::CaptureStderr();
  bool closed = false;
  ASSERT_TRUE(show_message("Linkward", "The first paragraph.\n\nThe second,\r\nin two lines.", [&closed] {
                closed = true;
              }).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Linkward: The first paragraph. The second, in two lines.\n");
  // Nobody is waited for: the message is done with once the line is out.
  EXPECT_TRUE(closed);
}
#endif

}  // namespace
}  // namespace lw::platform
