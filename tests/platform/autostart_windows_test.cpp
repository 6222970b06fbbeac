/*
 * Tests the Windows autostart. It stores a quoted command line as the value Linkward under the
 * current user's Run key and never under the machine-wide one. Disabling when the value is missing
 * succeeds, and is_enabled follows whether the value exists.
 */
#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/registry.h"

namespace lw::platform {
namespace {

TEST(Autostart, PerUserRunValueOnly) {
  const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  SystemAutostart autostart("C:\\Program Files\\Linkward\\linkward.exe", {"--background"});
  ASSERT_TRUE(autostart.disable().ok());  // missing is no error
  EXPECT_FALSE(*autostart.is_enabled());

  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(*autostart.is_enabled());
  // The path is quoted because it holds spaces; the argument follows it unquoted.
  EXPECT_EQ(read_registry_string(RegRoot::kCurrentUser, run, std::string("Linkward")),
            "\"C:\\Program Files\\Linkward\\linkward.exe\" --background");
  EXPECT_FALSE(read_registry_value(RegRoot::kLocalMachine, run, std::string("Linkward")));

  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(*autostart.is_enabled());
  EXPECT_FALSE(read_registry_value(RegRoot::kCurrentUser, run, std::string("Linkward")));
}

}  // namespace
}  // namespace lw::platform
