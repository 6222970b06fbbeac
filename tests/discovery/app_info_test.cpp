/*
 * Tests png_data_url and make_app_info. png_data_url base64-encodes bytes behind a PNG data URL
 * prefix. make_app_info resolves an executable's icon through state.icon_cache, keyed by the exact
 * path string, and caches a miss as an empty entry. The icon-extraction checks need a fixture
 * executable from LW_ICON_FIXTURE_DIR and are skipped when that is empty.
 */
#include "discovery/app_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/platform.h"
#include "support/test_util.h"

namespace lw {
namespace {

TEST(PngDataUrl, Base64Padding) {
  // Inputs of one, two and three bytes cover two, one and no padding characters. Later cases cover
  // + and / and bytes above 127.
  const std::pair<std::string, std::string> cases[] = {
      {"", "data:image/png;base64,"},
      {"f", "data:image/png;base64,Zg=="},
      {"fo", "data:image/png;base64,Zm8="},
      {"foo", "data:image/png;base64,Zm9v"},
      {"foob", "data:image/png;base64,Zm9vYg=="},
      {std::string("\xFB\xFF\x00", 3), "data:image/png;base64,+/8A"},
      {std::string("\x89PNG\r\n\x1a\n", 8), "data:image/png;base64,iVBORw0KGgo="},
  };
  for (const auto& [bytes, url] : cases) EXPECT_EQ(png_data_url(bytes), url);
}

TEST(MakeShownApp, CachedOutcomeIsReusedWithTheCallersNames) {
  AppState state;
  state.icon_cache["C:\\Apps\\Tool.exe"] = "data:image/png;base64,AAAA";
  // The cached icon is reused by path, while exe and name come from each call, and the second call
  // adds no entry.
  EXPECT_EQ(make_app_info(state, "tool.exe", "Tool", "C:\\Apps\\Tool.exe"),
            (AppInfo{"tool.exe", "Tool", "data:image/png;base64,AAAA"}));
  EXPECT_EQ(make_app_info(state, "other.exe", "Other", "C:\\Apps\\Tool.exe"),
            (AppInfo{"other.exe", "Other", "data:image/png;base64,AAAA"}));
  EXPECT_EQ(state.icon_cache.size(), 1u);
}

std::string icon_fixture() {
  std::string dir = LW_ICON_FIXTURE_DIR;
  if (dir.empty()) return {};
  std::string path = dir + "/lw_fixture_icon24.exe";
  // The directory is given with forward slashes, which are turned into the platform separator
  // here.
  std::replace(path.begin(), path.end(), '/', platform::kPathSep);
  return path;
}

TEST(MakeShownApp, MissIsCachedAndNeverRetried) {
  testing::TempDir dir;
  std::string path = dir.file("tool.exe");
  AppState state;
  EXPECT_EQ(make_app_info(state, "tool.exe", "Tool", path).icon, std::nullopt);
  ASSERT_EQ(state.icon_cache.count(path), 1u);
  EXPECT_EQ(state.icon_cache[path], std::nullopt);

  // The file gains an icon: this run still shows none for it, a fresh one does.
  std::string fixture = icon_fixture();
  if (fixture.empty()) return;
  std::filesystem::copy_file(fixture, path);
  // For the same state, the cached miss wins over the icon now on disk.
  EXPECT_EQ(make_app_info(state, "tool.exe", "Tool", path).icon, std::nullopt);
  AppState fresh;
  EXPECT_NE(make_app_info(fresh, "tool.exe", "Tool", path).icon, std::nullopt);
}

TEST(MakeShownApp, PathsDifferingInCaseAreCachedApart) {
  std::string path = icon_fixture();
  if (path.empty()) {
    testing::TempDir dir;
    path = dir.file("Tool.exe");
  }
  std::string lower = path;
  // Only ASCII letters change case, so the two paths differ only where the original path has
  // letters.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  std::string upper = path;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  AppState state;
  AppInfo a = make_app_info(state, "x.exe", "X", lower);
  AppInfo b = make_app_info(state, "x.exe", "X", upper);
  // Two cache entries, yet the same icon outcome for both spellings.
  EXPECT_EQ(state.icon_cache.size(), 2u);
  EXPECT_EQ(a.icon, b.icon);
  if (!icon_fixture().empty()) {
    ASSERT_TRUE(a.icon);
    // The icon starts with the same encoding as the eight-byte case in Base64Padding.
    EXPECT_EQ(a.icon->rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  }
}

}  // namespace
}  // namespace lw
