/*
 * Tests the XDG autostart functions against a private folder tree. Each test builds a fresh root
 * under the temporary folder and points HOME and XDG_CONFIG_HOME inside it, so entries land under
 * root/config/autostart and nothing of the real user is touched. The tests cover where the entry
 * lives, how Exec is quoted, an enable, query and disable round trip, entries the desktop switched
 * off, and an unwritable folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/autostart.h"

namespace lw {
namespace {

namespace fs = std::filesystem;

class XdgAutostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel test processes apart, and the removal clears
    // anything a crashed earlier run left behind.
    root_ = fs::temp_directory_path() / ("lw-autostart-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    // Only home is created, so enable_autostart must create the config and autostart folders
    // itself.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
};

// An absolute XDG_CONFIG_HOME is used as given, while an unset, empty or relative one falls back
// to HOME/.config.
TEST_F(XdgAutostart, EntryLivesInTheUsersConfigFolder) {
  struct Case {
    const char* xdg;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {"/x/cfg", "/x/cfg/autostart/linkward.desktop"},
      {nullptr, (root_ / "home/.config/autostart/linkward.desktop").string()},
      {"", (root_ / "home/.config/autostart/linkward.desktop").string()},
      {"relative/cfg", (root_ / "home/.config/autostart/linkward.desktop").string()},
  };
  for (const Case& c : cases) {
    if (c.xdg) {
      setenv("XDG_CONFIG_HOME", c.xdg, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(autostart_entry_path(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

// The expected texts are C++ literals: a space forces quotes, and a backslash, dollar, quote or
// backtick inside quotes gets two backslashes. For example, the one backslash in back\slash
// becomes four, and a percent is doubled to %%.
TEST_F(XdgAutostart, ExecLineQuotesWhatTheLauncherWouldSplitOrExpand) {
  struct Case {
    std::vector<std::string> argv;
    std::string expected;
  } cases[] = {
      {{"/usr/bin/linkward", "--background"}, "/usr/bin/linkward --background"},
      {{"/opt/my apps/linkward"}, "\"/opt/my apps/linkward\""},
      {{"/o/$HOME/a\"b`c"}, "\"/o/\\\\$HOME/a\\\\\"b\\\\`c\""},
      {{"/o/back\\slash"}, "\"/o/back\\\\\\\\slash\""},
      {{"/o/100%/x"}, "\"/o/100%%/x\""},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_line(c.argv), c.expected) << c.argv[0];
}

TEST_F(XdgAutostart, EnableDisableAndQuery) {
  fs::path entry = root_ / "config/autostart/linkward.desktop";
  EXPECT_FALSE(autostart_enabled().value());
  ASSERT_TRUE(enable_autostart("/opt/linkward/linkward", {"--background"}, "Linkward", "Links").ok());
  EXPECT_TRUE(autostart_enabled().value());
  std::string text = read(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Linkward\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=/opt/linkward/linkward --background\n"), std::string::npos) << text;
  // No temporary file may be left beside the entry after writing.
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

  // Enabling again replaces the entry rather than adding to it.
  ASSERT_TRUE(enable_autostart("/opt/linkward/linkward", {"--background"}, "Linkward", "Links").ok());
  EXPECT_EQ(read(entry), text);

  ASSERT_TRUE(disable_autostart().ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart_enabled().value());
  EXPECT_TRUE(disable_autostart().ok()) << "a missing entry is no error";
}

TEST_F(XdgAutostart, EntrySwitchedOffByTheDesktopCountsAsDisabled) {
  fs::path entry = root_ / "config/autostart/linkward.desktop";
  // Each round enables first, so the flag line appended in the round before is gone and each flag
  // is tested alone.
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    ASSERT_TRUE(enable_autostart("/l", {}, "Linkward", "").ok());
    std::ofstream(entry, std::ios::app) << line << "\n";
    EXPECT_FALSE(autostart_enabled().value()) << line;
  }
}

TEST_F(XdgAutostart, UnwritableFolderIsAnError) {
  // Root ignores permission bits, so the folder would stay writable.
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  fs::create_directories(root_ / "config");
  // Read and search stay allowed but writing is removed, so the autostart folder cannot be created
  // inside.
  fs::permissions(root_ / "config", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(enable_autostart("/l", {}, "Linkward", "").ok());
  // Write permission is restored so that TearDown can remove the tree.
  fs::permissions(root_ / "config", fs::perms::owner_all);
}

}  // namespace
}  // namespace lw
