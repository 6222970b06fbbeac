/*
 * Tests the desktop-entry autostart on POSIX: where SystemAutostart puts its entry, how
 * autostart_command_line quotes the Exec line, and how enable, disable and is_enabled agree with
 * the file on disk. Every test runs inside a Sandbox rooted at root_. The tests call enable before
 * reading the entry and disable where they need the file gone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/autostart.h"
#include "support/sandbox.h"
#include "support/test_util.h"

namespace lw::platform {
namespace {

namespace fs = std::filesystem;

// HOME is the sandbox's "home" and XDG_CONFIG_HOME its "config".
class XdgAutostart : public ::testing::Test {
 protected:
  // Reads the whole file into a string. A file that cannot be opened gives an empty string,
  // because the stream then yields no characters.
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  lw::testing::Sandbox sandbox_;
  // This must stay declared after sandbox_. Members are built in declaration order, so swapping
  // the two lines would read a sandbox that is not yet constructed.
  fs::path root_ = sandbox_.str();
};

TEST_F(XdgAutostart, EntryLivesInTheUsersConfigFolder) {
  // Only an absolute XDG_CONFIG_HOME is used as given. An unset, empty or relative value all fall
  // back to HOME/.config, as the last three cases expect.
  struct Case {
    std::optional<std::string> xdg;  // nullopt: unset
    fs::path expected;
  } cases[] = {
      {(root_ / "cfg").string(), root_ / "cfg/autostart/linkward.desktop"},
      {std::nullopt, root_ / "home/.config/autostart/linkward.desktop"},
      {"", root_ / "home/.config/autostart/linkward.desktop"},
      {"relative/cfg", root_ / "home/.config/autostart/linkward.desktop"},
  };
  SystemAutostart autostart("/usr/bin/linkward", {"--background"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    lw::testing::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ASSERT_TRUE(autostart.enable().ok());
    EXPECT_TRUE(fs::exists(c.expected));
    EXPECT_TRUE(autostart.is_enabled().value());
    // Disabling inside the loop keeps each case's check honest: the next case may expect a
    // different path, and an entry left here would not be removed by it.
    ASSERT_TRUE(autostart.disable().ok());
    EXPECT_FALSE(fs::exists(c.expected));
  }
}

// In the file text, $, " and ` each gain two backslashes, a lone backslash becomes four, and %
// becomes %%. Any of these, like a space, puts the whole path in double quotes, while a plain path
// and its arguments stay bare.
TEST_F(XdgAutostart, ExecLineQuotesWhatTheLauncherWouldSplitOrExpand) {
  struct Case {
    std::string exe;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"/usr/bin/linkward", {"--background"}, "/usr/bin/linkward --background"},
      {"/opt/my apps/linkward", {}, "\"/opt/my apps/linkward\""},
      {"/o/$HOME/a\"b`c", {}, "\"/o/\\\\$HOME/a\\\\\"b\\\\`c\""},
      {"/o/back\\slash", {}, "\"/o/back\\\\\\\\slash\""},
      {"/o/100%/x", {}, "\"/o/100%%/x\""},
  };
  for (const Case& c : cases) EXPECT_EQ(autostart_command_line(c.exe, c.args), c.expected) << c.exe;
}

TEST_F(XdgAutostart, EnableDisableAndQuery) {
  // XDG_CONFIG_HOME points into the sandbox, so the entry lands under config/autostart rather than
  // home/.config.
  fs::path entry = root_ / "config/autostart/linkward.desktop";
  SystemAutostart autostart("/opt/linkward/linkward", {"--background"});
  EXPECT_FALSE(autostart.is_enabled().value());
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(autostart.is_enabled().value());
  std::string text = read(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Linkward\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=/opt/linkward/linkward --background\n"), std::string::npos) << text;
  // Any temporary file the writer uses must be gone by the time enable returns.
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

  // Enabling again replaces the entry rather than adding to it.
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_EQ(read(entry), text);

  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart.is_enabled().value());
  EXPECT_TRUE(autostart.disable().ok()) << "a missing entry is no error";
}

TEST_F(XdgAutostart, EntrySwitchedOffByTheDesktopCountsAsDisabled) {
  fs::path entry = root_ / "config/autostart/linkward.desktop";
  SystemAutostart autostart("/l", {});
  // Each pass enables first, which rewrites the entry without the line the previous pass appended.
  // Otherwise the second case would still carry Hidden=true and pass for the wrong reason.
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    ASSERT_TRUE(autostart.enable().ok());
    std::ofstream(entry, std::ios::app) << line << "\n";
    EXPECT_FALSE(autostart.is_enabled().value()) << line;
  }
}

// A file where the folder belongs stops root as well as anyone else.
TEST_F(XdgAutostart, UnwritableFolderIsAnError) {
  // A regular file named config sits where the folder must be created, so enable fails. The error
  // text must name the autostart step.
  std::ofstream(root_ / "config") << "not a folder";
  auto enabled = SystemAutostart("/l", {}).enable();
  ASSERT_FALSE(enabled.ok());
  EXPECT_NE(enabled.error().find("autostart"), std::string::npos) << enabled.error();
}

}  // namespace
}  // namespace lw::platform
