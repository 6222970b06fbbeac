/*
 * Tests browser discovery from the StartMenuInternet client keys: the helpers that pull an
 * executable out of a command and lower its file name, the palette colour, the family table, plain
 * targets, the registry walk, and the whole discover_targets list, which expands known families
 * into profile targets. WholeList lays out fake executables, profile files and registry values in
 * a DiscoveryFixture and a Sandbox. Its tests compare ordered browser and target lists, including
 * which clients are dropped.
 */
#include "discovery/discovery.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/discovery_fixture.h"

namespace lw {
namespace {

using platform::RegRoot;
using platform::RegValue;
using testing::DiscoveryFixture;
using testing::RegWrite;
using testing::Sandbox;

// Key prefix under each registry root where clients are listed; each fixture key adds a client
// name after it.
const std::string kClients = "Software\\Clients\\StartMenuInternet\\";

TEST(ExeFromCommand, Cases) {
  struct Case {
    const char* command;
    const char* exe;
  } cases[] = {
      {"\"C:\\Apps\\Br\\br.exe\" --flag %1", "C:\\Apps\\Br\\br.exe"},
      {"C:\\Program Files\\Br\\BR.EXE --flag %1", "C:\\Program Files\\Br\\BR.EXE"},
      {"C:\\tools\\browser --flag", "C:\\tools\\browser"},
      {"  \t\"C:\\a b\\c.exe\"  ", "C:\\a b\\c.exe"},
      {"\"C:\\unterminated\\x.exe --flag", "C:\\unterminated\\x.exe --flag"},
      {"\" C:\\inner blanks stay \"", " C:\\inner blanks stay "},
      {"\"\" %1", ""},
      {"", ""},
      {"   ", ""},
      // clang-format off
      {"\xE3\x80\x80\xC2\xA0", ""},                                  // ideographic and no-break spaces
      {"\xE2\x80\x83" "C:\\tools\\browser\xE2\x80\x83--x", "C:\\tools\\browser"},  // em spaces
      // clang-format on
      {"C:\\Apps\\my.exe.d\\browser.exe --flag", "C:\\Apps\\my.exe"},
      {"C:\\Apps\\Br.Exe", "C:\\Apps\\Br.Exe"},
  };
  // A quoted command gives the text up to the closing quote, or to the end when the quote is
  // unterminated, with blanks kept. Unquoted, the path ends right after the first .exe in any
  // case, so C:\Apps\my.exe.d\browser.exe gives C:\Apps\my.exe; without .exe it ends at the first
  // white space, non-ASCII spaces included. Leading white space is skipped, and an empty or blank
  // command gives an empty path.
  for (const Case& c : cases) EXPECT_EQ(exe_from_command(c.command), c.exe) << c.command;
}

TEST(ExeFileNameLower, Cases) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Program Files\\Google\\Chrome\\Application\\Chrome.EXE", "chrome.exe"},
      {"C:/Apps/Br/BR.exe", "br.exe"},
      {"C:\\Apps\\Br\\", "br"},
      {"C:\\Apps\\Br\\.", "br"},
      {"C:\\Apps\\..", ""},
      {"C:\\", ""},
      {"C:", ""},
      {"\\", ""},
      {"", ""},
      {"firefox", "firefox"},
      {"C:Firefox.exe", "firefox.exe"},
      {"\\\\server\\share", ""},
      {"\\\\server\\share\\Apps\\Zen.exe", "zen.exe"},
      {"\\\\?\\C:\\Apps\\Zen.exe", "zen.exe"},
      {"\\\\?\\UNC\\server\\share", ""},
      // clang-format off
      {"C:\\Apps\\\xC3\x89" "DGE.exe", "\xC3\x89" "dge.exe"},  // only ASCII letters are lowered
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(exe_file_name_lower(c.path), c.name) << c.path;
}

TEST(PaletteColor, Cases) {
  struct Case {
    const char* text;
    const char* color;
  } cases[] = {
      {"", "#6366f1"},        {"a", "#0ea5e9"},        {"abc", "#10b981"},
      {"Default", "#0ea5e9"}, {"Person 1", "#8b5cf6"}, {"default-release", "#f59e0b"},
  };
  // Two rows are reused below: "" gives #6366f1, the nameless client's colour in WholeList, and
  // default-release gives #f59e0b, the colour of its profile.
  for (const Case& c : cases) EXPECT_EQ(palette_color(c.text), c.color) << c.text;
  // Bytes above 0x7f count unsigned.
  EXPECT_EQ(palette_color("\xFF"), TARGET_PALETTE[255 % 8]);
}

TEST(FamilyRow, SelectsByExactLowerCaseFileName) {
  struct Case {
    const char* path;
    std::optional<FamilyKind> kind;
    const char* family;
    const char* root;
  } cases[] = {
      {"C:\\Edge\\MSEdge.exe", FamilyKind::kChromium, "edge", "Microsoft/Edge/User Data"},
      {"C:\\Chrome\\chrome.exe", FamilyKind::kChromium, "chrome", "Google/Chrome/User Data"},
      {"/usr/bin/google-chrome", FamilyKind::kChromium, "chrome", ""},
      {"C:\\Br\\brave.exe", FamilyKind::kChromium, "brave", "BraveSoftware/Brave-Browser/User Data"},
      {"C:\\V\\vivaldi.exe", FamilyKind::kChromium, "vivaldi", "Vivaldi/User Data"},
      {"C:\\C\\chromium.exe", FamilyKind::kChromium, "chromium", "Chromium/User Data"},
      {"C:\\C\\chromium", FamilyKind::kChromium, "chromium", ""},
      {"C:\\F\\firefox", FamilyKind::kFirefox, "firefox", ""},
      {"C:\\F\\Firefox.exe", FamilyKind::kFirefox, "firefox", "Mozilla/Firefox"},
      {"C:\\Z\\zen.exe", FamilyKind::kFirefox, "zen", "zen"},
      {"C:\\L\\librewolf.exe", FamilyKind::kFirefox, "librewolf", "librewolf"},
      {"C:\\W\\waterfox.exe", FamilyKind::kFirefox, "waterfox", "Waterfox"},
      {"C:\\F\\firefox.exe.bak", std::nullopt, "", ""},
      {"C:\\O\\opera.exe", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    // Rows match only on the exact lowered file name. A name with .exe carries a non-empty
    // profile_root, and the same name without it carries an empty one. google-chrome maps to the
    // chrome row, while firefox.exe.bak and unknown names find no row.
    auto m = family_row(exe_file_name_lower(c.path));
    // ASSERT ends the test at the first row whose presence differs, before anything is
    // dereferenced.
    ASSERT_EQ(m.has_value(), c.kind.has_value()) << c.path;
    if (!m) continue;
    EXPECT_EQ(m->kind, *c.kind) << c.path;
    EXPECT_EQ(m->row.family, c.family) << c.path;
    EXPECT_EQ(m->row.profile_root, c.root) << c.path;
  }
}

TEST(PlainTarget, FillsEveryField) {
  RegisteredBrowser b{"Opera", "C:\\Apps\\Opera\\Opera.EXE"};
  // With no row given, the id is exe: plus the lowered full path, the family is other, the colour
  // comes from the display name, and the icon is copied as passed.
  Target t = plain_target(b, std::nullopt, "data:image/png;base64,AA==");
  Target expected{"exe:c:\\apps\\opera\\opera.exe",
                  "other",
                  "Opera",
                  std::nullopt,
                  std::nullopt,
                  "C:\\Apps\\Opera\\Opera.EXE",
                  {},
                  palette_color("Opera"),
                  std::nullopt,
                  "data:image/png;base64,AA=="};
  EXPECT_EQ(t, expected);
  // Passing a row sets the family from that row.
  EXPECT_EQ(plain_target(b, FIREFOX_FAMILIES[1], std::nullopt).family, "firefox");
}

TEST(RegisteredBrowsers, NoClientsGivesNothing) {
  Sandbox sandbox(Sandbox::Clients::kCleared);
  EXPECT_EQ(registered_browsers(), std::vector<RegisteredBrowser>{});
  // No clients is a success with an empty list, not an error.
  EXPECT_EQ(discover_targets("C:\\Linkward\\linkward.exe").value(), std::vector<Target>{});
}

// Several browsers under all three roots, with the clients discovery must leave out.
class WholeList : public ::testing::Test {
 protected:
  void SetUp() override {
    chrome = fx.write("apps/Google/chrome.exe");
    chrome_upper = fx.write("apps/Google/CHROME.EXE");  // the same file where case is ignored
    firefox = fx.write("apps/Mozilla/firefox.exe");
    custom = fx.write("apps/custom/custom.exe");
    lw2 = fx.write("apps/lw2/lw2.exe");
    spaced = fx.write("apps/Br Folder/BR.EXE");
    brave = fx.write("apps/brave/brave.exe");
    self_copy = fx.write("apps/copy/LinkWard.EXE");
    own_key_exe = fx.write("apps/ownkey/ownkey.exe");
    only32 = fx.write("apps/only32/only32.exe");
    // Target of the Dot Exe Folder command. Its unquoted command is cut after my.exe, a path that
    // does not exist, so that client is dropped.
    fx.write("apps/my.exe.d/browser.exe");

    std::string user_data = "local/Google/Chrome/User Data/";
    fx.write(user_data + "Local State", R"({"profile": {"info_cache": {
        "Default": {"name": "Person 1", "gaia_given_name": "Ann", "is_using_default_name": true,
                    "user_name": "ann@example.com", "profile_highlight_color": -12345678},
        "Profile 1": {"name": "Work"}}}})");
    fx.mkdir(user_data + "Default");
    fx.write(user_data + "Profile 1/Google Profile Picture.png", "PNG");
    fx.write("roaming/Mozilla/Firefox/profiles.ini",
             "[General]\nStartWithLastProfile=1\n[Profile0]\nName=default-release\n[Profile1]\nName=Work\n");

    // clang-format off
    Sandbox::load({
        {RegRoot::kCurrentUser, kClients + "Google Chrome", std::nullopt, RegValue::string("Chrome (default)")},
        {RegRoot::kCurrentUser, kClients + "Google Chrome\\Capabilities", "ApplicationName",
         RegValue::string("Google Chrome")},
        {RegRoot::kCurrentUser, kClients + "Google Chrome\\shell\\open\\command", std::nullopt,
         RegValue::string("\"" + chrome + "\" --single-argument %1")},
        {RegRoot::kCurrentUser, kClients + "Firefox-308046B0AF4A39CB", std::nullopt, RegValue::string("Mozilla Firefox")},
        {RegRoot::kCurrentUser, kClients + "Firefox-308046B0AF4A39CB\\shell\\open\\command", std::nullopt,
         RegValue::string(firefox + " -osint -url \"%1\"")},
        {RegRoot::kCurrentUser, kClients + "Custom\\shell\\open\\command", std::nullopt,
         RegValue::string("  \"" + custom + "\"  ")},
        {RegRoot::kCurrentUser, kClients + "Empty Quotes\\shell\\open\\command", std::nullopt, RegValue::string("\"\" %1")},
        {RegRoot::kCurrentUser, kClients + "Blanks\\shell\\open\\command", std::nullopt, RegValue::string("   ")},
        {RegRoot::kCurrentUser, kClients + "No Command", std::nullopt, RegValue::string("No Command")},
        {RegRoot::kCurrentUser, kClients + "No Command\\shell\\open", std::nullopt, RegValue::string("")},
        {RegRoot::kCurrentUser, kClients + "Missing\\shell\\open\\command", std::nullopt,
         RegValue::string("\"" + fx.path("apps/missing/missing.exe") + "\"")},
        {RegRoot::kCurrentUser, kClients + "Number Command\\shell\\open\\command", std::nullopt, RegValue::dword(1)},

        {RegRoot::kLocalMachine, kClients + "Chrome Upper\\shell\\open\\command", std::nullopt,
         RegValue::string("\"" + chrome_upper + "\"")},
        {RegRoot::kLocalMachine, kClients + "LINKWARD\\shell\\open\\command", std::nullopt,
         RegValue::string("\"" + own_key_exe + "\"")},
        {RegRoot::kLocalMachine, kClients + "Linkward2", std::nullopt, RegValue::string("Linkward Two")},
        {RegRoot::kLocalMachine, kClients + "Linkward2\\Capabilities", "ApplicationName",
         RegValue::string("@C:\\Apps\\lw2.dll,-100")},
        {RegRoot::kLocalMachine, kClients + "Linkward2\\shell\\open\\command", std::nullopt,
         RegValue::string("\"" + lw2 + "\"")},
        {RegRoot::kLocalMachine, kClients + "Self Copy\\shell\\open\\command", std::nullopt,
         RegValue::string("\"" + self_copy + "\" %1")},
        {RegRoot::kLocalMachine, kClients + "Dot Exe Folder\\shell\\open\\command", std::nullopt,
         RegValue::string(fx.path("apps/my.exe.d/browser.exe") + " --flag")},
        {RegRoot::kLocalMachine, kClients + "Spaced\\Capabilities", "ApplicationName", RegValue::string("")},
        {RegRoot::kLocalMachine, kClients + "Spaced", std::nullopt, RegValue::string("Not This")},
        {RegRoot::kLocalMachine, kClients + "Spaced\\shell\\open\\command", std::nullopt,
         RegValue::string(spaced + " --flag %1")},
        {RegRoot::kLocalMachine, kClients + "Brave\\shell\\open\\command", std::nullopt,
         RegValue::expand("\"%LW_FIXTURE_APPS%" + std::string(1, platform::kPathSep) + "brave" +
                          std::string(1, platform::kPathSep) + "brave.exe\" %1")},

        // Names of the 32-bit view have their values read through the default view.
        {RegRoot::kLocalMachine32, kClients + "Only32\\shell\\open\\command", std::nullopt,
         RegValue::string("\"" + only32 + "\"")},
        {RegRoot::kLocalMachine32, kClients + "Firefox 32\\shell\\open\\command", std::nullopt,
         RegValue::string("\"" + firefox + "\"")},
    });
    // clang-format on
  }

  // Members are constructed before SetUp runs, so fx is ready when SetUp writes files through it.
  DiscoveryFixture fx;
  std::string chrome, chrome_upper, firefox, custom, lw2, spaced, brave, self_copy, own_key_exe, only32;
};

TEST_F(WholeList, RegistryWalk) {
  std::vector<RegisteredBrowser> expected = {
      {"Custom", custom}, {"Mozilla Firefox", firefox}, {"Google Chrome", chrome},
      {"Brave", brave},   {"Linkward Two", lw2},        {"Self Copy", self_copy},
      {"", spaced},
  };
  // Current-user clients come before local-machine ones, each group in key-name order. The name
  // comes from a non-@ Capabilities ApplicationName, kept even when empty (Spaced); otherwise from
  // the key's default value; otherwise from the key name. Brave's expandable value resolves
  // through LW_FIXTURE_APPS. Dropped: commands giving no path, a missing command value, a missing
  // file, a DWORD command, Chrome Upper as a duplicate of chrome, LINKWARD, the my.exe cut, and
  // both 32-bit names, whose values are absent from the default view.
  EXPECT_EQ(registered_browsers(), expected);
}

TEST_F(WholeList, Targets) {
  auto icon = [](const std::string& exe) { return DiscoveryFixture::icon_of(exe); };
  // Known families expand to one target per profile. Firefox gives default-release and Work with
  // -P arguments. Chrome gives Default, with the given name Ann, its account and #439eb2 from
  // -12345678, and Profile 1, whose picture becomes the avatar. Brave has a row but no profile
  // data, so it stays a plain exe: target with family brave.
  const auto none = std::nullopt;
  // clang-format off
  std::vector<Target> expected = {
      {"exe:" + ascii_lower(custom), "other", "Custom", none, none, custom, {}, palette_color("Custom"), none,
       icon(custom)},
      {"firefox:default-release", "firefox", "Mozilla Firefox", "Default", none, firefox,
       {"-P", "default-release"}, "#f59e0b", none, icon(firefox)},
      {"firefox:Work", "firefox", "Mozilla Firefox", "Work", none, firefox, {"-P", "Work"}, palette_color("Work"),
       none, icon(firefox)},
      {"chrome:Default", "chrome", "Google Chrome", "Ann", "ann@example.com", chrome,
       {"--profile-directory=Default"}, "#439eb2", none, icon(chrome)},
      {"chrome:Profile 1", "chrome", "Google Chrome", "Work", none, chrome, {"--profile-directory=Profile 1"},
       palette_color("Profile 1"), "data:image/png;base64,UE5H", icon(chrome)},
      {"exe:" + ascii_lower(brave), "brave", "Brave", none, none, brave, {}, palette_color("Brave"), none,
       icon(brave)},
      {"exe:" + ascii_lower(lw2), "other", "Linkward Two", none, none, lw2, {}, palette_color("Linkward Two"), none,
       icon(lw2)},
      {"exe:" + ascii_lower(spaced), "other", "", none, none, spaced, {}, "#6366f1", none, icon(spaced)},
  };
  // clang-format on
  EXPECT_EQ(discover_targets(fx.path("self/linkward.exe")).value(), expected);

  // Without an own path nothing is left out for its name.
  std::vector<Target> all = discover_targets("").value();
  // With the own path self/linkward.exe, Self Copy's LinkWard.EXE matches its file name without
  // case and is dropped. With an empty own path it comes back at index 7, between lw2 and spaced
  // in registry order.
  ASSERT_EQ(all.size(), expected.size() + 1);
  EXPECT_EQ(all[7].exe, self_copy);
}

TEST_F(WholeList, ProfileFilesGoneGivePlainTargets) {
  // With Local State removed and a profiles.ini holding only a profile section, neither family
  // yields profiles.
  ASSERT_TRUE(platform::remove_file(fx.path("local/Google/Chrome/User Data/Local State")));
  fx.write("roaming/Mozilla/Firefox/profiles.ini", "[Profile0]\nName=default-release\n");
  std::vector<std::string> ids;
  std::vector<std::string> families;
  // A bare own name still drops Self Copy by its file name.
  auto found = discover_targets("linkward.exe");
  ASSERT_TRUE(found) << found.error();
  for (const Target& t : *found) {
    ids.push_back(t.id);
    families.push_back(t.family);
    // Without profiles no target carries launch arguments, yet each keeps the family of its row.
    EXPECT_TRUE(t.args.empty()) << t.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"exe:" + ascii_lower(custom), "exe:" + ascii_lower(firefox),
                                           "exe:" + ascii_lower(chrome), "exe:" + ascii_lower(brave),
                                           "exe:" + ascii_lower(lw2), "exe:" + ascii_lower(spaced)}));
  EXPECT_EQ(families, (std::vector<std::string>{"other", "firefox", "chrome", "brave", "other", "other"}));
}

}  // namespace
}  // namespace lw
