#include "discovery/process_identity.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/process.h"

namespace lw {
namespace {

struct NameCase {
  const char* path;
  const char* exe;
  const char* name;
};

// None of these files exist, so every name comes from the file name.
TEST(SourceAppFromPath, NameFromFileName) {
  const NameCase cases[] = {
      {"C:\\Tools\\EDITOR.EXE", "editor.exe", "Editor"},
      {"C:/Tools/tool.exe", "tool.exe", "Tool"},
      {"C:\\Tools\\runner", "runner", "Runner"},
      {"C:\\Tools\\app.exe.exe", "app.exe.exe", "App"},
      {"C:\\Tools\\.exe", ".exe", ""},
      {"C:\\Tools\\", "", ""},
      {"C:/Tools/", "", ""},
      {"bare.exe", "bare.exe", "Bare"},
      // clang-format off
      {"C:\\Tools\\\xC3\x89" "DIT.EXE", "\xC3\x89" "dit.exe", "\xC3\x89" "dit"},     // ÉDIT.EXE
      {"C:\\Tools\\\xC3\xA9" "dit.exe", "\xC3\xA9" "dit.exe", "\xC3\x89" "dit"},     // édit.exe
      {"C:\\Tools\\\xC3\x9F" "rowser.exe", "\xC3\x9F" "rowser.exe", "SSrowser"},    // ßrowser.exe
      {"C:\\Tools\\\xEF\xAC\x81" "nder.exe", "\xEF\xAC\x81" "nder.exe", "FInder"},  // ﬁnder.exe
      {"C:\\Tools\\\xCE\xB1" "lpha.exe", "\xCE\xB1" "lpha.exe", "\xCE\x91" "lpha"}, // αlpha.exe
      // clang-format on
      {"C:\\Tools\\1st.exe", "1st.exe", "1st"},
      {"C:\\Tools\\tool.EXE.exe", "tool.exe.exe", "Tool"},
      {"/usr/bin/mixedCase", "mixedcase", "Mixedcase"},
  };
  for (const auto& c : cases) {
    SourceApp app = source_app_from_path(c.path);
    EXPECT_EQ(app.exe, c.exe) << c.path;
    EXPECT_EQ(app.path, c.path) << c.path;
    EXPECT_EQ(app.name, c.name) << c.path;
  }
}

// Version resources whose translation table and string tables disagree, blank and
// padded descriptions.
TEST(SourceAppFromPath, NameFromVersionResource) {
  if (std::string(LW_ICON_FIXTURE_DIR).empty()) GTEST_SKIP() << "executables carry no version resource here";
  const std::pair<const char*, const char*> cases[] = {
      {"icon24", "Fixture Twenty-Four"},        // lists 0407/04B0 only; found at 0409/04B0, trimmed
      {"icon32", "Thirty-Two"},                 // blank at 0409/04B0, found at 0000/04B0
      {"noicon", "Werkzeug f\xC3\xBCr Tests"},  // the listed languages in their order
      {"mono", "Lw_fixture_mono"},              // only blank descriptions
  };
  for (const auto& [fixture, name] : cases) {
    std::string path = std::string(LW_ICON_FIXTURE_DIR) + "/lw_fixture_" + fixture + ".exe";
    SourceApp app = source_app_from_path(path);
    EXPECT_EQ(app.exe, std::string("lw_fixture_") + fixture + ".exe");
    EXPECT_EQ(app.name, name) << fixture;
  }
}

TEST(ProcessImagePath, PidZeroIsNone) { EXPECT_FALSE(platform::process_image_path(0)); }

TEST(ProcessImagePath, OwnProcess) {
  auto path = platform::process_image_path(platform::current_process_id());
  ASSERT_TRUE(path);
  EXPECT_EQ(name_after_last_separator_lower(*path),
            "process_identity_test" + std::string(platform::kPathSep == '\\' ? ".exe" : ""));
}

TEST(ProcessImagePath, EndedProcessIsNone) {
  // Process ids are multiples of four on Windows and stay below the kernel's limit on
  // Linux, so this one names no process.
  EXPECT_FALSE(platform::process_image_path(0xFFFFFFF1u));
}

}  // namespace
}  // namespace lw
