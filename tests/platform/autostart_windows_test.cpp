#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/registry.h"

namespace lw::platform {
namespace {

TEST(Autostart, PerUserRunValueOnly) {
  const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_TRUE(disable_autostart_entry().ok());  // missing is no error
  EXPECT_FALSE(*autostart_entry_enabled());

  ASSERT_TRUE(enable_autostart_entry("C:\\Program Files\\Linkward\\linkward.exe", {"--background"}).ok());
  EXPECT_TRUE(*autostart_entry_enabled());
  EXPECT_EQ(read_registry_string(RegRoot::CurrentUser, run, std::string("Linkward")),
            "\"C:\\Program Files\\Linkward\\linkward.exe\" --background");
  EXPECT_FALSE(read_registry_value(RegRoot::LocalMachine, run, std::string("Linkward")));

  ASSERT_TRUE(disable_autostart_entry().ok());
  EXPECT_FALSE(*autostart_entry_enabled());
  EXPECT_FALSE(read_registry_value(RegRoot::CurrentUser, run, std::string("Linkward")));
}

}  // namespace
}  // namespace lw::platform
