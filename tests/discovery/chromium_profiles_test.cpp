/*
 * Tests how Chromium-family profile targets are built from the Local State JSON and the profile
 * folders under the user-data root. Each LocalStateCases row writes a Local State and folders into
 * a fresh DiscoveryFixture, turns its expected profiles into Targets through target_of, and
 * compares the whole list in order. Other tests cover profile pictures, which row's folder is
 * read, an unset LOCALAPPDATA, and how integers become colours.
 */
#include "discovery/chromium_profiles.h"

#include <gtest/gtest.h>

#include "discovery/app_info.h"
#include "support/discovery_fixture.h"

namespace lw {
namespace {

using testing::DiscoveryFixture;
using testing::ScopedEnv;

const RegisteredBrowser kChrome{"Google Chrome", "C:\\Chrome\\chrome.exe"};
const std::optional<std::string> kIcon = "data:image/png;base64,SUNP";
// The folder read by the first row, below the fixture's local folder; once LOCALAPPDATA is unset
// it can no longer be found.
const std::string kUserData = "local/Google/Chrome/User Data/";

// The fields of a profile target that the profile decides.
struct P {
  std::string dir;
  std::string name;
  std::optional<std::string> account = std::nullopt;
  std::optional<std::string> color = std::nullopt;  // none: the palette colour of dir
  std::optional<std::string> avatar = std::nullopt;
};

// clang-format off
Target target_of(const P& p) {
  // All targets of the row share the family "chrome", the display name, the executable and the
  // icon. The id and the single --profile-directory argument both use the folder name.
  return {"chrome:" + p.dir,       "chrome", kChrome.display_name, p.name,   p.account, kChrome.exe,
          {"--profile-directory=" + p.dir}, p.color ? *p.color : palette_color(p.dir), p.avatar, kIcon};
}
// clang-format on

struct Case {
  const char* what;
  std::string local_state;
  std::vector<std::string> folders;
  std::vector<P> expected;
};

// Wraps the members in profile.info_cache with no profiles_order, so the order falls back to
// bytes.
std::string cache(const std::string& members) { return R"({"profile": {"info_cache": {)" + members + "}}}"; }

// clang-format off
const Case kCases[] = {
    {"browser order first, then the rest by bytes; non-texts and unknown folders add nothing",
     R"({"profile": {"profiles_order": ["Profile 2", 7, "Ghost", null, "Default"],
         "info_cache": {"Default": {}, "Profile 10": {}, "Profile 1": {}, "Profile 2": {}}}})",
     {"Default", "Profile 1", "Profile 2", "Profile 10", "Ghost"},
     {{"Profile 2", "Profile 2"}, {"Default", "Default"}, {"Profile 1", "Profile 1"}, {"Profile 10", "Profile 10"}}},
    {"order that is not an array is ignored",
     R"({"profile": {"profiles_order": "Profile 2", "info_cache": {"Profile 2": {}, "Default": {}}}})",
     {"Default", "Profile 2"},
     {{"Default", "Default"}, {"Profile 2", "Profile 2"}}},
    {"a folder listed twice gives two targets",
     R"({"profile": {"profiles_order": ["Default", "Default"], "info_cache": {"Default": {}}}})",
     {"Default"},
     {{"Default", "Default"}, {"Default", "Default"}}},
    {"names and accounts",
     cache(R"("A": {"is_using_default_name": true, "gaia_given_name": "Ann", "name": "Person 1",
                    "user_name": "ann@example.com"},
              "B": {"is_using_default_name": false, "gaia_given_name": "Ann", "name": "Person 1"},
              "C": {"is_using_default_name": true, "gaia_given_name": "Ann", "name": ""},
              "D": {"is_using_default_name": "true", "gaia_given_name": "Ann", "name": "Person 1"},
              "E": {"gaia_given_name": "Ann", "name": 5, "user_name": ""},
              "F": {"name": "", "gaia_given_name": "", "user_name": 3},
              "G": "text",
              "H": {})"),
     {"A", "B", "C", "D", "E", "F", "G", "H"},
     {{"A", "Ann", "ann@example.com"}, {"B", "Person 1"}, {"C", "Ann"}, {"D", "Person 1"}, {"E", "Ann"},
      {"F", "F"}, {"G", "G"}, {"H", "H"}}},
    {"colours from signed integers only",
     cache(R"("a": {"profile_highlight_color": -1},
              "b": {"profile_highlight_color": -12345678},
              "c": {"profile_highlight_color": 1.5, "default_avatar_fill_color": 255},
              "d": {"profile_highlight_color": "red"},
              "e": {"profile_highlight_color": 9223372036854775808},
              "f": {"profile_highlight_color": 1e3},
              "g": {"profile_highlight_color": 4293844428},
              "h": {"default_avatar_fill_color": 9223372036854775807},
              "i": {"profile_highlight_color": -9223372036854775808})"),
     {"a", "b", "c", "d", "e", "f", "g", "h", "i"},
     {{"a", "a", std::nullopt, "#ffffff"},
      {"b", "b", std::nullopt, "#439eb2"},
      {"c", "c", std::nullopt, "#0000ff"},
      {"d", "d"},
      {"e", "e"},
      {"f", "f"},
      {"g", "g", std::nullopt, "#eeddcc"},
      {"h", "h", std::nullopt, "#ffffff"},
      {"i", "i", std::nullopt, "#000000"}}},
    {"a profile whose folder is gone is left out", cache(R"("Default": {}, "Gone": {})"), {"Default"},
     {{"Default", "Default"}}},
    {"every folder gone", cache(R"("Default": {}, "Profile 1": {})"), {}, {}},
    // Folder names that are not one plain component would lead the picture read and the
    // browser's --profile-directory outside the user-data folder.
    {"names that are not a plain folder are skipped",
     cache(R"("..": {}, ".": {}, "": {}, "../Escape": {}, "a\\b": {}, "C:\\Windows": {}, "C:": {},
              "/etc": {}, "nul\u0000x": {}, "Default": {})"),
     {"Default", "../Escape", "a"},
     {{"Default", "Default"}}},
    {"white space around the document", "\n\t " + cache(R"("Default": {})") + " \r\n", {"Default"},
     {{"Default", "Default"}}},
    {"trailing comma", cache(R"("Default": {},)"), {"Default"}, {}},
    {"byte-order mark", "\xEF\xBB\xBF" + cache(R"("Default": {})"), {"Default"}, {}},
    {"text after the document", cache(R"("Default": {})") + " x", {"Default"}, {}},
    {"not UTF-8", cache("\"Default\": {\"name\": \"Caf\xE9\"}"), {"Default"}, {}},
    {"info_cache not an object", R"({"profile": {"info_cache": ["Default"]}})", {"Default"}, {}},
    {"no profile member", R"({"profiles": {}})", {"Default"}, {}},
    {"not an object", R"(["Default"])", {"Default"}, {}},
    {"empty file", "", {"Default"}, {}},
};
// clang-format on

TEST(ChromiumTargets, LocalStateCases) {
  // String entries of profiles_order that name cache entries come first, in that order and
  // repeated if listed twice. The rest follow in byte order, so Profile 1 precedes Profile 10,
  // while 7, null and Ghost add nothing. The given name replaces name when is_using_default_name
  // is the boolean true or name is no non-empty text; without either, the folder name is used. The
  // account is a non-empty user_name text.
  for (const Case& c : kCases) {
    // A fresh fixture per row keeps files from earlier rows out.
    DiscoveryFixture fx(false);
    fx.write(kUserData + "Local State", c.local_state);
    // Cache entries without a folder are dropped. Path-like names such as .. or ../Escape stay
    // skipped even where a matching folder exists.
    for (const std::string& f : c.folders) fx.mkdir(kUserData + f);
    std::vector<Target> expected;
    // Colours: profile_highlight_color is used when it is a signed 64-bit integer, otherwise
    // default_avatar_fill_color (row c: 1.5 falls through to 255, giving #0000ff), otherwise the
    // palette. Row g, 4293844428, is 0xFFEEDDCC and gives #eeddcc; values past the int64 range and
    // 1e3 give the palette colour.
    for (const P& p : c.expected) expected.push_back(target_of(p));
    // Rows with a trailing comma, a byte-order mark, trailing text, invalid UTF-8, an empty file
    // or the wrong shape expect no targets at all, though the Default folder exists. White space
    // around the document is accepted.
    EXPECT_EQ(chromium_targets(CHROMIUM_FAMILIES[0], kChrome, kIcon), expected) << c.what;
  }
}

TEST(ChromiumTargets, ProfilePictureIsTakenAsItIs) {
  DiscoveryFixture fx(false);
  fx.write(kUserData + "Local State", cache(R"("Default": {}, "Profile 1": {})"));
  // The explicit length keeps the embedded zero byte. Only the start of a PNG header is written,
  // yet it still becomes the avatar unchanged.
  std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  fx.write(kUserData + "Default/Google Profile Picture.png", bytes);
  fx.mkdir(kUserData + "Profile 1/Google Profile Picture.png");  // a folder cannot be read
  auto targets = chromium_targets(CHROMIUM_FAMILIES[0], kChrome, std::nullopt);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].avatar, png_data_url(bytes));
  // The icon argument is copied into each target; here it is nullopt.
  EXPECT_EQ(targets[0].icon, std::nullopt);
  // An unreadable picture leaves the avatar empty but keeps the profile.
  EXPECT_EQ(targets[1].avatar, std::nullopt);
}

TEST(ChromiumTargets, ProfileRootFollowsTheRow) {
  DiscoveryFixture fx(false);
  fx.write("local/Microsoft/Edge/User Data/Local State", cache(R"("Default": {})"));
  fx.mkdir("local/Microsoft/Edge/User Data/Default");
  RegisteredBrowser edge{"Edge", "C:\\Edge\\msedge.exe"};
  // Row index 2 reads its own user-data folder and prefixes ids with its own family.
  auto targets = chromium_targets(CHROMIUM_FAMILIES[2], edge, std::nullopt);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].id, "edge:Default");
  EXPECT_EQ(targets[0].family, "edge");
  // The first row's folder was never written, so it finds nothing.
  EXPECT_TRUE(chromium_targets(CHROMIUM_FAMILIES[0], kChrome, std::nullopt).empty());
}

TEST(ChromiumTargets, NoLocalAppData) {
  DiscoveryFixture fx(false);
  fx.write(kUserData + "Local State", cache(R"("Default": {})"));
  fx.mkdir(kUserData + "Default");
  // With LOCALAPPDATA unset the user-data folder cannot be found, so nothing comes back although
  // the files exist.
  ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  EXPECT_TRUE(chromium_targets(CHROMIUM_FAMILIES[0], kChrome, kIcon).empty());
}

// As a 32-bit two's complement, -12345678 is 0xFF439EB2, so the low 24 bits give #439eb2 and -1
// gives #ffffff. In 0x7fABCDEF the top byte is dropped.
TEST(ColorFromInt, UsesTheLow24BitsOfTheTwosComplement) {
  EXPECT_EQ(color_from_int(0), "#000000");
  EXPECT_EQ(color_from_int(255), "#0000ff");
  EXPECT_EQ(color_from_int(-1), "#ffffff");
  EXPECT_EQ(color_from_int(-12345678), "#439eb2");
  EXPECT_EQ(color_from_int(0x7fABCDEF), "#abcdef");
}

}  // namespace
}  // namespace lw
