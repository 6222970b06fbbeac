/*
 * Tests how the program registers itself as a browser in the current user's registry and how it
 * decides whether it is the default browser. The Registry fixture deletes every key and value the
 * registration writes before and after each test, so each test starts from nothing. One test
 * registers, reads every value back and registers again from another path; another makes the
 * registry unwritable and checks the error text; the last sets the shell's answer and the ProgId
 * values under the https association one by one and checks which source decides.
 */
#include "program/registration.h"

#include <gtest/gtest.h>

#include "commands/default_browser.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "support/sandbox.h"

namespace lw {
namespace {

using platform::RegRoot;

// The Linux build keeps its registry in the sandbox's file. The Windows build works on
// the test prefix's real registry and removes what it wrote.
class Registry : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  // The https association key; set_prog_id appends a suffix to it, so "\\UserChoice" addresses its
  // UserChoice subkey.
  static constexpr const char* kChoice =
      "Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https";

  // Clearing first means values left by an earlier run or a crashed test cannot make a later check
  // pass.
  void SetUp() override { TearDown(); }
  void TearDown() override {
    for (const char* key : {"Software\\Classes\\LinkwardURL", "Software\\Classes\\LinkwardHTML",
                            "Software\\Clients\\StartMenuInternet\\Linkward", kChoice}) {
      platform::delete_registry_tree(RegRoot::kCurrentUser, key);
    }
    // RegisteredApplications holds other programs' values too, so only the value named Linkward is
    // removed, not the key.
    platform::delete_registry_value(RegRoot::kCurrentUser, "Software\\RegisteredApplications",
                                    std::string("Linkward"));
  }
  static void set_prog_id(const std::string& suffix, const std::string& value) {
    // Being an ASSERT inside a void helper, a failure returns only from this helper; the calling
    // test goes on.
    ASSERT_FALSE(platform::write_registry_value(RegRoot::kCurrentUser, std::string(kChoice) + suffix,
                                                std::string("ProgId"), platform::RegValue::string(value)));
  }
};

TEST_F(Registry, RegistrationWritesEveryValue) {
  const std::string exe = "C:\\Program Files\\Linkward\\linkward.exe";
  ASSERT_TRUE(register_browser(exe));

  // The executable path is quoted because it contains a space; ",0" picks the first icon in the
  // file.
  const std::string icon = "\"" + exe + "\",0";
  // "%1" is left for the shell to replace with the link or file being opened.
  const std::string link = "\"" + exe + "\" \"%1\"";
  const std::string caps = "Software\\Clients\\StartMenuInternet\\Linkward\\Capabilities";
  const std::string desc = "Opens each link in the right browser and profile";
  struct Row {
    std::string key;
    // No name means the key's default value, printed below as "(default)".
    std::optional<std::string> name;
    std::string data;
  };
  std::vector<Row> rows;
  // Both ids get the same seven rows: 14 here, then 3 + 3 + 2 + 4 + 1 + 1 below, which gives the
  // 28 checked next.
  for (std::string id : {"LinkwardURL", "LinkwardHTML"}) {
    std::string base = "Software\\Classes\\" + id;
    rows.push_back({base, std::nullopt, "Linkward Document"});
    rows.push_back({base, "FriendlyTypeName", "Linkward Document"});
    rows.push_back({base + "\\Application", "ApplicationName", "Linkward"});
    rows.push_back({base + "\\Application", "ApplicationIcon", icon});
    rows.push_back({base + "\\Application", "ApplicationDescription", desc});
    rows.push_back({base + "\\DefaultIcon", std::nullopt, icon});
    rows.push_back({base + "\\shell\\open\\command", std::nullopt, link});
  }
  rows.push_back({"Software\\Clients\\StartMenuInternet\\Linkward", std::nullopt, "Linkward"});
  rows.push_back({"Software\\Clients\\StartMenuInternet\\Linkward\\DefaultIcon", std::nullopt, icon});
  rows.push_back({"Software\\Clients\\StartMenuInternet\\Linkward\\shell\\open\\command", std::nullopt,
                  "\"" + exe + "\""});
  rows.push_back({caps, "ApplicationName", "Linkward"});
  rows.push_back({caps, "ApplicationDescription", desc});
  rows.push_back({caps, "ApplicationIcon", icon});
  rows.push_back({caps + "\\URLAssociations", "http", "LinkwardURL"});
  rows.push_back({caps + "\\URLAssociations", "https", "LinkwardURL"});
  for (std::string ext : {".htm", ".html", ".shtml", ".xhtml"})
    rows.push_back({caps + "\\FileAssociations", ext, "LinkwardHTML"});
  rows.push_back({caps + "\\StartMenu", "StartMenuInternet", "Linkward"});
  rows.push_back({"Software\\RegisteredApplications", "Linkward", caps});
  ASSERT_EQ(rows.size(), 28u);
  for (const Row& r : rows) {
    // A missing value fails this row at once, so the comparison below never dereferences an empty
    // result.
    auto v = platform::read_registry_value(RegRoot::kCurrentUser, r.key, r.name);
    ASSERT_TRUE(v) << r.key << " " << r.name.value_or("(default)");
    EXPECT_EQ(*v, platform::RegValue::string(r.data)) << r.key << " " << r.name.value_or("(default)");
  }

  // A later start from elsewhere rewrites the path everywhere.
  ASSERT_TRUE(register_browser("D:\\other\\linkward.exe"));
  // After the second call the open command holds the new path, quoted the same way.
  EXPECT_EQ(platform::read_registry_string(
                RegRoot::kCurrentUser, "Software\\Classes\\LinkwardURL\\shell\\open\\command", std::nullopt),
            "\"D:\\other\\linkward.exe\" \"%1\"");
  EXPECT_FALSE(register_browser(""));
}

#ifndef _WIN32
// The Linux registry refuses every write while its file cannot be read; the first
// refused write ends the registration and its text names the key.
TEST_F(Registry, WriteErrorsNameTheKey) {
  // Making the file unreadable turns every later registry write into a failure.
  ASSERT_TRUE(platform::write_file(sandbox.registry_file(), "not json", false).ok());
  Status s = write_registry_string("Software\\Linkward Test", std::nullopt, "x");
  ASSERT_FALSE(s.ok());
  // Only the prefix up to "(error " is fixed, so the error number may be anything.
  EXPECT_EQ(s.error().rfind("Could not create registry key Software\\Linkward Test (error ", 0), 0u)
      << s.error();
  EXPECT_FALSE(register_browser("C:\\linkward.exe"));
}
#endif

TEST_F(Registry, DefaultBrowserByShellAnswerThenUserChoiceKeys) {
  // With no keys written, only the shell's answer counts: case is ignored, but any other text,
  // even a trailing space, is not a match.
  EXPECT_TRUE(is_default_browser_from(std::string("LinkwardURL")));
  EXPECT_TRUE(is_default_browser_from(std::string("linkwardurl")));
  EXPECT_TRUE(is_default_browser_from(std::string("LINKWARDURL")));
  EXPECT_FALSE(is_default_browser_from(std::string("LinkwardHTML")));
  EXPECT_FALSE(is_default_browser_from(std::string("LinkwardURL ")));
  EXPECT_FALSE(is_default_browser_from(std::nullopt));  // no keys at all

  // A non-empty shell answer decides alone.
  set_prog_id("\\UserChoice", "LinkwardURL");
  // ChromeHTML wins here although the UserChoice key names Linkward.
  EXPECT_FALSE(is_default_browser_from(std::string("ChromeHTML")));
  // An empty or failed shell answer falls to the keys.
  EXPECT_TRUE(is_default_browser_from(std::string("")));
  EXPECT_TRUE(is_default_browser_from(std::nullopt));
  // UserChoiceLatest comes before UserChoice.
  set_prog_id("\\UserChoiceLatest", "ChromeHTML");
  EXPECT_FALSE(is_default_browser_from(std::nullopt));
  set_prog_id("\\UserChoiceLatest", "LinkwardURL");
  EXPECT_TRUE(is_default_browser_from(std::nullopt));
  // The first key that holds the value decides, even when it is empty.
  set_prog_id("\\UserChoiceLatest\\ProgId", "");
  EXPECT_FALSE(is_default_browser_from(std::nullopt));
}

}  // namespace
}  // namespace lw
