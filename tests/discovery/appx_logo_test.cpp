/*
 * Tests how a packaged app's logo is found: reading the logo path out of manifest text, scoring
 * and accepting file-name variants of that logo, climbing from an executable to the folder holding
 * AppxManifest.xml, and the full lookup that returns the chosen file's bytes. The pure text
 * functions are checked against case tables. The folder tests use PackageTree, which builds a
 * throwaway directory per test and lays out a package inside it. packaged_app_logo returns file
 * contents, and the fixture writes each asset's own name as its content, so the returned text
 * shows which file won.
 */
#include "discovery/appx_logo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <initializer_list>

#include "platform/platform.h"

namespace lw::appx {
namespace {

// Joins with the platform separator, so expected paths built here compare as plain strings with
// the paths that come back.
std::string join(const std::string& a, const std::string& b) { return a + platform::kPathSep + b; }

// A fresh folder per test, with helpers to lay out packages in it.
class PackageTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so it keeps counting across tests in the process; with the time and the test name it
    // keeps each folder distinct, even when two tests start in the same second.
    static std::atomic<int> counter{0};
    root_ = join(platform::temp_dir(), "lw-appx-" + std::to_string(platform::unix_now()) + "-" +
                                           std::to_string(counter++) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A fatal failure in SetUp makes gtest skip the test body.
    ASSERT_TRUE(platform::create_dirs(root_).ok());
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing, so a leftover folder
    // never fails a test.
    std::filesystem::remove_all(root_, ec);
  }

  // Creates a file (and its folders) below the root; relative parts use "/".
  std::string put(std::string rel, std::string_view content) {
    // Callers write relative paths with '/'; converting them here lets the same literals work
    // where the separator is a backslash.
    std::replace(rel.begin(), rel.end(), '/', platform::kPathSep);
    std::string p = join(root_, rel);
    // The parent folder is everything before the last separator;
    // root/WindowsApps/Pkg/AppxManifest.xml gives root/WindowsApps/Pkg.
    std::string dir = p.substr(0, p.find_last_of(platform::kPathSep));
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void.
    EXPECT_TRUE(platform::create_dirs(dir).ok());
    EXPECT_TRUE(platform::write_file(p, content, false).ok());
    return p;
  }
  // Builds the same path as put without touching the disk, for files that must not exist, such as
  // the executable.
  std::string path(std::string rel) const {
    std::replace(rel.begin(), rel.end(), '/', platform::kPathSep);
    return join(root_, rel);
  }

  // A package with a manifest declaring assets/<logo>, one file per listed name
  // holding its own name, and the executable one folder down.
  std::string package(const std::string& logo, std::initializer_list<const char*> files) {
    // The manifest carries both a Logo element and a Square44x44Logo attribute; the attribute
    // wins, so assets\<logo> is looked up and other.png is never read.
    put("WindowsApps/Pkg/AppxManifest.xml",
        "<Package><Properties><Logo>assets\\other.png</Logo></Properties>"
        "<uap:VisualElements Square44x44Logo=\"assets\\" +
            logo + "\"/>");
    for (const char* f : files) put(std::string("WindowsApps/Pkg/assets/") + f, f);
    // The executable is not created and sits one folder below the manifest, so the lookup has to
    // climb from bin to Pkg.
    return path("WindowsApps/Pkg/bin/app.exe");
  }

  std::string root_;
};

TEST(AppxLogo, ManifestLogoValue) {
  // Square44x44Logo wins wherever it appears, then Square150x150Logo, then the Logo element.
  // Values are trimmed of ASCII and non-ASCII spaces. An empty attribute gives an empty string and
  // does not fall back, while an unterminated one does fall back. Attribute names match by case
  // and only with '=' directly after them. A Logo with no later closing tag gives nullopt, and
  // resource references come back unchanged.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(<x Square44x44Logo="Assets\Small.png" Square150x150Logo="Assets\Big.png"/>)", "Assets\\Small.png"},
      {R"(<x Square150x150Logo="Assets\Big.png" Square44x44Logo="Assets\Small.png"/>)", "Assets\\Small.png"},
      {R"(<x Square150x150Logo="Assets\Big.png"/><Logo>a.png</Logo>)", "Assets\\Big.png"},
      {"<Logo>   Assets\\StoreLogo.png \t\n</Logo>", "Assets\\StoreLogo.png"},
      {"<Logo>\xC2\xA0x.png\xE3\x80\x80</Logo>", "x.png"},
      {R"(<x Square44x44Logo=""/><Logo>a.png</Logo>)", ""},
      {R"(<x Square44x44Logo="unterminated <Logo>a.png</Logo>)", "a.png"},
      {R"(<x square44x44logo="lower.png"/>)", std::nullopt},
      {R"(<x Square44x44Logo = "spaced.png"/>)", std::nullopt},
      {"<Logo>a.png", std::nullopt},
      {"</Logo><Logo>", std::nullopt},
      {"<Logo></Logo>", ""},
      {"", std::nullopt},
      {R"(<x Square44x44Logo="ms-resource:Logo"/>)", "ms-resource:Logo"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(manifest_logo_value(text), want) << text;
}

TEST(AppxLogo, VariantScore) {
  // A target size t scores 500 minus its distance from 64: 48 gives 484 and 256 gives 308, while
  // an empty or overflowing number counts as 0 and gives 436. Without a target size, scale-200
  // scores 300, scale-100 scores 200, any other or unreadable scale 100, and no qualifier 0.
  // Altform-unplated or lightunplated adds 1000, so 64 with it gives 1500. Target size outranks
  // scale (scale-200_targetsize-32 gives 468), only the first target size counts (16 then 64 gives
  // 452), and case is ignored.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"Square44x44Logo.targetsize-64_altform-unplated.png", 1500},
      {"Square44x44Logo.targetsize-64_altform-lightunplated.png", 1500},
      {"Square44x44Logo.targetsize-64.png", 500},
      {"Square44x44Logo.targetsize-48.png", 484},
      {"Square44x44Logo.targetsize-.png", 436},
      {"Square44x44Logo.targetsize-256.png", 308},
      {"Square44x44Logo.scale-200.png", 300},
      {"Square44x44Logo.scale-100.png", 200},
      {"Square44x44Logo.scale-400.png", 100},
      {"Square44x44Logo.png", 0},
      {"SQUARE44X44LOGO.TARGETSIZE-64.PNG", 500},
      {"x.scale-.png", 100},
      {"x.scale-200_targetsize-32.png", 468},
      {"x.altform-unplated_scale-200.png", 1300},
      {"x.targetsize-9223372036854775807.png", 500 - (INT64_MAX - 64)},
      {"x.targetsize-9223372036854775808.png", 436},
      {"x.scale-99999999999999999999999.png", 100},
      {"x.targetsize-16.targetsize-64.png", 452},
  };
  for (const auto& [name, score] : cases) EXPECT_EQ(logo_variant_score(name), score) << name;
}

TEST(AppxLogo, Candidate) {
  // A candidate is the stem, matched without case, optionally followed by dot-separated qualifiers
  // and ending in .png. Any contrast qualifier rejects it, as do a longer stem, another extension,
  // anything after .png, or text before the stem.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"small", "Small.png", true},
      {"small", "small.scale-200.png", true},
      {"small", "SMALL.TARGETSIZE-64.PNG", true},
      {"small", "Small.targetsize-64_contrast-white.png", false},
      {"small", "Small.contrast-black_scale-100.png", false},
      {"small", "Smaller.png", false},
      {"small", "Small.jpg", false},
      {"small", "Small", false},
      {"small", "Small.png.bak", false},
      {"small", "other.small.png", false},
  };
  for (const auto& [stem, name, want] : cases) EXPECT_EQ(logo_candidate(stem, name), want) << name;
}

TEST_F(PackageTree, ClimbFindsTheNearestManifest) {
  // An empty manifest is enough, since only its presence matters to the climb.
  put("WindowsApps/Pkg/AppxManifest.xml", "");
  EXPECT_EQ(find_package_folder(path("WindowsApps/Pkg/a/b/app.exe")), path("WindowsApps/Pkg"));
  EXPECT_EQ(find_package_folder(path("WindowsApps/Pkg/app.exe")), path("WindowsApps/Pkg"));
}

TEST_F(PackageTree, ClimbStopsBelowWindowsApps) {
  put("AppxManifest.xml", "");
  put("wINDOWSaPPS/AppxManifest.xml", "");
  put("wINDOWSaPPS/Pkg/readme.txt", "");
  // Starting in or below Pkg, the climb reaches neither WindowsApps nor the root, although both
  // hold a manifest; the WindowsApps name matches whatever its case.
  EXPECT_EQ(find_package_folder(path("wINDOWSaPPS/Pkg/sub/app.exe")), std::nullopt);
  EXPECT_EQ(find_package_folder(path("wINDOWSaPPS/Pkg/app.exe")), std::nullopt);
  // The executable's own folder is always tested, even when it is WindowsApps.
  EXPECT_EQ(find_package_folder(path("wINDOWSaPPS/app.exe")), path("wINDOWSaPPS"));
}

TEST_F(PackageTree, ClimbPastWindowsAppsItself) {
  put("AppxManifest.xml", "");
  put("WindowsApps/other.txt", "");
  // From WindowsApps itself, which has no manifest, the climb goes on upward and finds the
  // manifest in root_.
  EXPECT_EQ(find_package_folder(path("WindowsApps/app.exe")), root_);
}

TEST_F(PackageTree, ClimbNeverTestsTheRoot) {
  // A bare file name has no folder to test.
  EXPECT_EQ(find_package_folder("app.exe"), std::nullopt);
  // Here root_ is the executable's own folder and holds no manifest.
  EXPECT_EQ(find_package_folder(path("app.exe")), std::nullopt);
}

TEST_F(PackageTree, PicksTheBestVariant) {
  struct Case {
    std::initializer_list<const char*> files;
    std::optional<std::string> want;
  };
  // Using the scores above: targetsize-44 (480) beats 300 and 200; targetsize-32_altform-unplated
  // (1468) beats 500; a contrast variant is no candidate, so targetsize-16 wins; with no candidate
  // the file at the manifest's own path is returned; uppercase targetsize-64 (500) beats the plain
  // name (0).
  const Case cases[] = {
      {{"Small.scale-100.png", "Small.scale-200.png", "Small.targetsize-44.png"}, "Small.targetsize-44.png"},
      {{"Small.targetsize-64.png", "Small.scale-200.png", "Small.targetsize-32_altform-unplated.png"},
       "Small.targetsize-32_altform-unplated.png"},
      {{"Small.targetsize-64_contrast-white.png", "Small.targetsize-16.png"}, "Small.targetsize-16.png"},
      {{"Small.targetsize-64_contrast-white.png"}, "Small.png-at-logo-path"},
      {{"SMALL.TARGETSIZE-64.PNG", "Small.png"}, "SMALL.TARGETSIZE-64.PNG"},
      {{"Small.png"}, "Small.png"},
      {{"Other.scale-200.png"}, "Small.png-at-logo-path"},
  };
  for (const auto& c : cases) {
    // Each row needs an empty tree, so the fixture hooks are rerun by hand. gtest still calls
    // TearDown once for the last row's folder.
    TearDown();
    SetUp();
    std::string exe = package("Small.png", c.files);
    bool base_listed = std::find_if(c.files.begin(), c.files.end(), [](const char* f) {
                         return std::string_view(f) == "Small.png";
                       }) != c.files.end();
    // For rows expecting the fallback, the plain logo file is written holding the marker text, so
    // a match proves the file at the manifest path was read.
    if (!base_listed && c.want == "Small.png-at-logo-path") put("WindowsApps/Pkg/assets/Small.png", *c.want);
    EXPECT_EQ(packaged_app_logo(exe), c.want) << *c.files.begin();
  }
}

TEST_F(PackageTree, TieGoesToTheLaterListedName) {
  // Both score 436; which is later depends on the system's listing order.
  std::string exe = package("Small.png", {"Small.targetsize-0.png", "Small.targetsize-128.png", "Small.png"});
  // The expected winner comes from list_logo_folder's order rather than a fixed name, because
  // listing order differs between systems.
  auto names = list_logo_folder(path("WindowsApps/Pkg/assets"));
  ASSERT_TRUE(names);
  std::string later;
  // Keeps the last non-plain name seen, which is the later of the two tied variants.
  for (const auto& n : *names) {
    if (n != "Small.png") later = n;
  }
  EXPECT_EQ(packaged_app_logo(exe), later);
}

TEST_F(PackageTree, LogoFallbacks) {
  // A logo that is no PNG is only found at its own path.
  put("WindowsApps/Pkg/AppxManifest.xml", "<Logo>Assets\\Logo.jpg</Logo>");
  EXPECT_EQ(packaged_app_logo(path("WindowsApps/Pkg/app.exe")), std::nullopt);
  put("WindowsApps/Pkg/Assets/Logo.jpg", "jpeg");
  // The result is the logo file's bytes, not its path.
  EXPECT_EQ(packaged_app_logo(path("WindowsApps/Pkg/app.exe")), "jpeg");

  // A resource reference names no file.
  put("WindowsApps/Res/AppxManifest.xml", R"(<x Square44x44Logo="ms-resource:Logo"/>)");
  EXPECT_EQ(packaged_app_logo(path("WindowsApps/Res/app.exe")), std::nullopt);

  // No logo declared at all.
  put("WindowsApps/None/AppxManifest.xml", "<Package/>");
  EXPECT_EQ(packaged_app_logo(path("WindowsApps/None/app.exe")), std::nullopt);

  // A missing logo folder is the end, whatever else exists.
  put("WindowsApps/Gone/AppxManifest.xml", "<Logo>Missing\\Logo.png</Logo>");
  EXPECT_EQ(packaged_app_logo(path("WindowsApps/Gone/app.exe")), std::nullopt);
}

TEST_F(PackageTree, ManifestMustBeUtf8) {
  // Builds UTF-16LE by hand: the byte-order mark FF FE, then each ASCII byte followed by a zero
  // byte.
  std::string utf16("\xFF\xFE", 2);
  for (char c : std::string("<Logo>L.png</Logo>")) {
    utf16 += c;
    utf16 += '\0';
  }
  put("WindowsApps/W/AppxManifest.xml", utf16);
  // L.png exists at the package root, so the nullopt below comes from rejecting the manifest, not
  // from a missing file.
  put("WindowsApps/W/L.png", "png");
  EXPECT_EQ(packaged_app_logo(path("WindowsApps/W/app.exe")), std::nullopt);

  // Bytes that are not valid UTF-8 reject the whole manifest, even when they come after a readable
  // Logo element.
  put("WindowsApps/W/AppxManifest.xml", "<Logo>L.png</Logo>\xC0\xAF");
  EXPECT_EQ(packaged_app_logo(path("WindowsApps/W/app.exe")), std::nullopt);

  // Valid multibyte UTF-8 elsewhere is accepted, and the logo resolves to L.png's contents.
  put("WindowsApps/W/AppxManifest.xml", "<Logo>L.png</Logo><!-- caf\xC3\xA9 -->");
  EXPECT_EQ(packaged_app_logo(path("WindowsApps/W/app.exe")), "png");
}

}  // namespace
}  // namespace lw::appx
