/*
 * Tests profile discovery from profiles.ini: firefox_profile_names pulls the Name values from
 * profile sections, and firefox_targets turns them into launch targets for a registered browser.
 * The name cases pin down the parsing rules one line shape at a time. The target tests write
 * profiles.ini under the DiscoveryFixture's roaming folder and compare whole Target lists. They
 * also check that one or zero profiles, invalid UTF-8 or a missing file give no targets, and that
 * the folder read depends on the FIREFOX_FAMILIES row and on APPDATA.
 */
#include "discovery/firefox_profiles.h"

#include <gtest/gtest.h>

#include "support/discovery_fixture.h"

namespace lw {
namespace {

using testing::DiscoveryFixture;
using testing::ScopedEnv;
using Names = std::vector<std::string>;

// Taken together, these cases show that a section opens only on a header that starts with
// "[Profile" in exact case, and any other header closes it. Only the exact key Name counts.
// Whitespace around a line is trimmed, but a blank after the equals sign is kept. Empty and
// duplicate names are kept, in file order.
TEST(FirefoxProfileNames, Cases) {
  struct Case {
    const char* what;
    std::string ini;
    Names names;
  } cases[] = {
      {"general and two profiles",
       "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default-release\n"
       "IsRelative=1\nPath=Profiles/x.default-release\n[Profile1]\nName=default\n",
       {"default-release", "default"}},
      {"CRLF and blanks around lines",
       "[Profile0]\r\n  Name=a  \r\n\r\n\t[Profile1]\r\nName=b\r\n",
       {"a", "b"}},
      {"blank after the equals sign stays", "[Profile0]\nName= Work\n", {" Work"}},
      {"empty name counts", "[Profile0]\nName=\n[Profile1]\nName=x", {"", "x"}},
      {"lower-case header closes", "[profile0]\nName=a\n[Profile1]\nName=b\n", {"b"}},
      {"lower-case key is not a name", "[Profile0]\nname=a\nNAME=b\n", {}},
      {"any header starting with [Profile opens",
       "[ProfileGroups]\nName=g\n[Profil]\nName=no\n[Profile\nName=open\n",
       {"g", "open"}},
      {"a later section closes", "[Profile0]\nName=a\n[Install4F96D1932A9F858E]\nName=b\n", {"a"}},
      {"names before any header are ignored", "Name=a\n[Profile0]\nName=b\n", {"b"}},
      {"two names in one section, duplicates kept", "[Profile0]\nName=w\nName=w\n", {"w", "w"}},
      {"no final line feed", "[Profile0]\nName=last", {"last"}},
      {"no-break spaces are trimmed", "[Profile0]\n\xC2\xA0Name=x\xE3\x80\x80\n", {"x"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(firefox_profile_names(c.ini), c.names) << c.what;
}

const RegisteredBrowser kFirefox{"Mozilla Firefox", "C:\\Firefox\\firefox.exe"};
const std::optional<std::string> kIcon = "data:image/png;base64,SUNP";

// Builds the Target expected for one profile. The id is the family plus the raw name, -P with the
// raw name selects the profile, and the colour is palette_color of that name. The shown label is a
// separate argument because it can differ from the name.
Target profile(const std::string& id_name, const std::string& shown) {
  return {"firefox:" + id_name, "firefox",       kFirefox.display_name,  shown,        std::nullopt,
          kFirefox.exe,         {"-P", id_name}, palette_color(id_name), std::nullopt, kIcon};
}

TEST(FirefoxTargets, WholeFile) {
  DiscoveryFixture fx(false);
  fx.write("roaming/Mozilla/Firefox/profiles.ini",
           "[General]\r\nStartWithLastProfile=1\r\n[Profile0]\r\nName=default-release\r\n"
           "[Profile1]\r\nName=default\r\n[profile2]\r\nName=hidden\r\n[ProfileGroups]\r\nName= Work\r\n"
           "[Profile3]\r\nName=\r\n");
  // default-release is shown as Default and default as Default (legacy). The lower-case [profile2]
  // section is skipped, while [ProfileGroups] still counts, so " Work" appears with its leading
  // blank.
  std::vector<Target> expected = {profile("default-release", "Default"),
                                  profile("default", "Default (legacy)"), profile(" Work", " Work"),
                                  profile("", "")};
  EXPECT_EQ(firefox_targets(FIREFOX_FAMILIES[0], kFirefox, kIcon), expected);
  EXPECT_EQ(expected[0].color, "#f59e0b");
  // An empty profile name still yields a target, and its id ends at the colon.
  EXPECT_EQ(expected[3].id, "firefox:");
}

// One or zero profiles give no targets, and so do a name that is not valid UTF-8 and a missing
// profiles.ini.
TEST(FirefoxTargets, TooFewOrUnreadable) {
  struct Case {
    const char* what;
    std::optional<std::string> ini;
  } cases[] = {
      {"a single profile", std::string("[Profile0]\nName=default-release\n")},
      {"no profile", std::string("[General]\n")},
      {"not UTF-8", std::string("[Profile0]\nName=Caf\xE9\n[Profile1]\nName=b\n")},
      {"no file", std::nullopt},
  };
  for (const Case& c : cases) {
    DiscoveryFixture fx(false);
    if (c.ini) fx.write("roaming/Mozilla/Firefox/profiles.ini", *c.ini);
    EXPECT_TRUE(firefox_targets(FIREFOX_FAMILIES[0], kFirefox, kIcon).empty()) << c.what;
  }
}

TEST(FirefoxTargets, ProfileRootFollowsTheRowAndAppData) {
  DiscoveryFixture fx(false);
  // Only roaming/zen/profiles.ini is written, so row 2 finds two profiles and takes its id prefix
  // and family from that row, while row 0 finds nothing. With APPDATA unset, row 2 finds nothing
  // too, which shows that the roaming folder comes from that variable.
  fx.write("roaming/zen/profiles.ini", "[Profile0]\nName=a\n[Profile1]\nName=b\n");
  RegisteredBrowser zen{"Zen", "C:\\Zen\\zen.exe"};
  auto targets = firefox_targets(FIREFOX_FAMILIES[2], zen, std::nullopt);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].id, "zen:a");
  EXPECT_EQ(targets[1].family, "zen");
  EXPECT_TRUE(firefox_targets(FIREFOX_FAMILIES[0], kFirefox, std::nullopt).empty());
  ScopedEnv unset("APPDATA", std::nullopt);
  EXPECT_TRUE(firefox_targets(FIREFOX_FAMILIES[2], zen, std::nullopt).empty());
}

}  // namespace
}  // namespace lw
