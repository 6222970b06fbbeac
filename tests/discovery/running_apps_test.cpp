/*
 * Tests the listing of running applications. window_owner_pids picks processes from top-level
 * windows, keep_app_paths and is_excluded_process drop duplicates and system programs, and
 * sort_by_app_name orders the result. learn_running_apps records newly seen executables in
 * config.knownApps and writes config.json. The Learning fixture provides a Sandbox data folder,
 * shared state and file parts. DesktopWindows builds on it: it copies a fixture window program
 * under several names, starts one child per kind of window, and waits for each child's ready file
 * before listing. A last test checks that without an X display the command returns an error.
 */
#include "discovery/running_apps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "routing/data_files.h"
#include "child_process.h"
#include "platform/platform.h"
#include "support/recording_host.h"
#include "support/sandbox.h"
#include "support/test_util.h"
#include "support/wait_until.h"
#include "support/test_parts.h"

namespace lw {
namespace {

using platform::TopLevelWindow;

// Each entry is a pid followed by four flags, named by the comments. A pid counts once any of its
// windows is visible, titled, unowned and not a tool window. Pids appear in the order of their
// first qualifying window, without duplicates: 5, 6, and then 4 from its ninth entry.
TEST(RunningApps, WindowFilters) {
  // clang-format off
  const std::vector<TopLevelWindow> windows = {
      {1, false, true, false, false},  // hidden
      {2, true, false, false, false},  // untitled
      {3, true, true, true, false},    // owned dialog
      {4, true, true, false, true},    // tool window
      {0, true, true, false, false},   // no process
      {5, true, true, false, false},
      {6, true, true, false, false},
      {5, true, true, false, false},   // second window of 5
      {4, true, true, false, false},   // 4 has a qualifying window after all
      {1, false, false, false, false},
  };
  // clang-format on
  EXPECT_EQ(window_owner_pids(windows), (std::vector<std::uint32_t>{5, 6, 4}));
  EXPECT_TRUE(window_owner_pids({}).empty());
}

TEST(RunningApps, KeptPaths) {
  const std::vector<std::string> paths = {
      "C:\\Windows\\Explorer.EXE",
      "C:\\Apps\\Tool.exe",
      "D:\\elsewhere\\LinkWard.exe",
      "c:\\apps\\tool.EXE",  // same path but for case
      "C:\\Windows\\System32\\svchost.exe",
      "C:\\Apps\\explorer.exe.bak",
      "C:\\Other\\tool.exe",  // same name, other folder: still kept here
      "C:/Windows/SystemApps/ShellExperienceHost.exe",
      "C:\\Apps\\T\xC3\x96OL.exe",
      "C:\\apps\\t\xC3\xB6ol.exe",  // differs beyond ASCII: another path
  };
  // Explorer, the app's own executable, svchost and the SystemApps host are dropped, and so is a
  // later path that matches an earlier one apart from ASCII case. The path with ö differs from the
  // one with Ö, so it stays, and explorer.exe.bak stays because its name is different.
  EXPECT_EQ(
      keep_app_paths(paths),
      (std::vector<std::string>{"C:\\Apps\\Tool.exe", "C:\\Apps\\explorer.exe.bak", "C:\\Other\\tool.exe",
                                "C:\\Apps\\T\xC3\x96OL.exe", "C:\\apps\\t\xC3\xB6ol.exe"}));
  for (const char* exe :
       {"sihost.exe", "wininit.exe", "services.exe", "userinit.exe", "searchhost.exe", "launchwinapp.exe",
        "runtimebroker.exe", "textinputhost.exe", "applicationframehost.exe", "startmenuexperiencehost.exe"})
    EXPECT_TRUE(is_excluded_process(exe)) << exe;
  EXPECT_FALSE(is_excluded_process("Explorer.exe"));  // callers pass lower-case names
}

std::vector<std::string> names(const std::vector<AppInfo>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.name);
  return out;
}

// Names compare after full lower-casing, and equal names keep their input order. The comparison is
// strict, so neither app nor App orders before the other.
TEST(RunningApps, NameOrder) {
  auto app = [](const char* name, const char* exe) { return AppInfo{exe, name, std::nullopt}; };
  // clang-format off
  std::vector<AppInfo> apps = {app("Bob", "b"),  app("app", "1"),     app("alice", "a"),
                               app("App", "2"),  app("zed", "z"),     app("\xC3\x89" "clair", "e"),
                               app("ap", "3"),   app("\xC4\xB0z", "i")};
  sort_by_app_name(apps);
  // É sorts after z by code point; İ lowers to "i̇", after "b"; "ap" before "app".
  EXPECT_EQ(names(apps), (std::vector<std::string>{"alice", "ap", "app", "App", "Bob", "\xC4\xB0z", "zed",
                                                   "\xC3\x89" "clair"}));
  // clang-format on
  EXPECT_EQ(apps[2].exe, "1");
  EXPECT_EQ(apps[3].exe, "2");
  EXPECT_TRUE(app_name_order(app("alice", ""), app("Bob", "")));
  EXPECT_FALSE(app_name_order(app("app", ""), app("App", "")));
  EXPECT_FALSE(app_name_order(app("App", ""), app("app", "")));
}

class Learning : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  SharedState shared{AppState{}};
  testing::TestParts parts;

  std::string config_file() const { return sandbox.data_file("config.json"); }
};

TEST_F(Learning, ListsLearnsAndWrites) {
  Target browser;
  browser.exe = "C:\\Browsers\\Browser.exe";
  shared.state.targets.push_back(browser);
  // known.exe is already recorded with another name and path, and learning must keep that entry
  // exactly as it is.
  shared.state.config.knownApps.push_back({"known.exe", "Old name", "C:\\Old\\known.exe"});

  // The listed apps are one per lower-cased file name, each named from its file. browser.exe is
  // learned from the copy outside the target's own path, zeta.exe from its first path, and the
  // stored known.exe entry is left unchanged.
  auto apps = learn_running_apps(shared, parts.files,
                                 {
                                     "C:\\browsers\\BROWSER.EXE",  // the target's own executable
                                     "D:\\Copy\\browser.exe",      // another copy of it
                                     "C:\\Apps\\zeta.exe", "C:\\New\\known.exe",
                                     "C:\\Second\\ZETA.exe",  // same exe name as an earlier one
                                 });
  EXPECT_EQ(apps, (std::vector<AppInfo>{{"browser.exe", "Browser", std::nullopt},
                                        {"known.exe", "Known", std::nullopt},
                                        {"zeta.exe", "Zeta", std::nullopt}}));
  EXPECT_EQ(shared.state.config.knownApps,
            (std::vector<KnownApp>{{"known.exe", "Old name", "C:\\Old\\known.exe"},
                                   {"browser.exe", "Browser", "D:\\Copy\\browser.exe"},
                                   {"zeta.exe", "Zeta", "C:\\Apps\\zeta.exe"}}));
  auto written = read_config(testing::read_all(config_file()));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, shared.state.config);
  // One icon cache entry per listed app.
  EXPECT_EQ(shared.state.icon_cache.size(), 3u);
}

TEST_F(Learning, WritesConfigEvenWithNothingToLearn) {
  // config.json is written even when no path is given.
  EXPECT_TRUE(learn_running_apps(shared, parts.files, {}).empty());
  EXPECT_TRUE(platform::path_exists(config_file()));
}

// Real windows: one copy of the fixture program per kind of window, under its own name.
class DesktopWindows : public Learning {
 protected:
  void SetUp() override {
    // Without DISPLAY there is no X server to create windows on.
    if (!platform::get_env("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
  void TearDown() override {
    // Kills every child that was started, so no window outlives the test.
    for (auto& child : children_) testing::kill_child(child);
  }

  // Copies the window fixture into scratch/folder under the given name, adding .exe on Windows
  // unless the name already ends in .exe or .EXE. An existing copy is reused, so starting the same
  // name twice runs one file.
  std::string copy_fixture(const std::string& folder, const std::string& name) {
    std::string dir = scratch.str() + platform::kPathSep + folder;
    std::filesystem::create_directories(dir);
    bool has_ext =
        name.size() > 4 && (name.substr(name.size() - 4) == ".exe" || name.substr(name.size() - 4) == ".EXE");
    std::string exe =
        dir + platform::kPathSep + name + (platform::kPathSep == '\\' && !has_ext ? ".exe" : "");
    if (!platform::path_exists(exe)) std::filesystem::copy_file(LW_WINDOW_FIXTURE, exe);
    return exe;
  }

  void start(const std::string& exe, const std::string& mode) {
    // The ready file is numbered by the child count; the child creates it once its windows are
    // open.
    std::string ready = scratch.file("ready-" + std::to_string(children_.size()));
    auto child = testing::start_child(exe, {ready, mode});
    ASSERT_TRUE(child) << exe;
    children_.push_back(*child);
    // Waits up to 60 seconds for the ready file to appear.
    ASSERT_TRUE(testing::wait_until([&] { return platform::path_exists(ready); }, std::chrono::seconds(60)))
        << exe << " " << mode << " never opened its windows";
  }

  testing::TempDir scratch;
  std::vector<testing::ChildProcess> children_;
};

// Upper-cases only ASCII letters, so the target's path differs from the real one in case alone.
std::string upper_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

TEST_F(DesktopWindows, ListsApplicationsWithQualifyingWindows) {
  for (const char* mode : {"tool", "owned", "hidden", "untitled", "mixed"})
    start(copy_fixture("a", std::string("lwwin-") + mode), mode);
  std::string normal = copy_fixture("a", "lwwin-normal");
  start(normal, "normal");
  start(normal, "normal");
  // A normal window under the app's own executable name must stay out of the list.
  start(copy_fixture("a", "LinkWard.EXE"), "normal");
  std::string target = copy_fixture("a", "lwwin-target");
  start(target, "normal");
  std::string target_copy = copy_fixture("b", "lwwin-target");
  start(target_copy, "normal");
  std::string known = copy_fixture("a", "lwwin-known");
  start(known, "normal");

  std::string ext = platform::kPathSep == '\\' ? ".exe" : "";
  Target browser;
  // The target is registered with an upper-cased path, and a copy in folder b is running as well.
  browser.exe = upper_ascii(target);
  shared.state.targets.push_back(browser);
  shared.state.config.knownApps.push_back({"lwwin-known" + ext, "Old", "elsewhere"});

  testing::RecordingHost host;
  App app{shared, host, parts.files, parts.launcher};
  auto apps = list_running_apps(app);
  ASSERT_TRUE(apps.ok()) << apps.error();
  std::vector<AppInfo> ours;
  for (const auto& a : *apps) {
    if (a.exe.rfind("lwwin-", 0) == 0 || a.exe.rfind("linkward", 0) == 0) ours.push_back(a);
  }
  // The tool, owned, hidden and untitled modes give no qualifying window, while mixed has one.
  // normal appears once despite two processes, the own-name copy is dropped, and each name is the
  // file name with its first letter upper-cased.
  EXPECT_EQ(names(ours),
            (std::vector<std::string>{"Lwwin-known", "Lwwin-mixed", "Lwwin-normal", "Lwwin-target"}));

  auto find_known = [&](const std::string& exe) -> const KnownApp* {
    for (const auto& k : shared.state.config.knownApps) {
      if (k.exe == exe) return &k;
    }
    return nullptr;
  };
  // The target is learned from the copy in b because the copy in a is the target's own path, and
  // normal is learned from its only path. The stored known entry keeps the path "elsewhere", and
  // the tool-window app is never learned.
  ASSERT_TRUE(find_known("lwwin-target" + ext));
  EXPECT_EQ(find_known("lwwin-target" + ext)->path, target_copy);
  ASSERT_TRUE(find_known("lwwin-normal" + ext));
  EXPECT_EQ(find_known("lwwin-normal" + ext)->path, normal);
  EXPECT_EQ(find_known("lwwin-known" + ext)->path, "elsewhere");
  EXPECT_EQ(find_known("lwwin-tool" + ext), nullptr);

  auto json = running_apps(app);
  ASSERT_TRUE(json.ok()) << json.error();
  // running_apps writes each app as an object with exe, name and icon, in that order.
  EXPECT_NE(json->find("{\"exe\":\"lwwin-normal" + ext + "\",\"name\":\"Lwwin-normal\",\"icon\":"),
            std::string::npos)
      << *json;
}

TEST(RunningAppsCommand, NoDisplayIsAnError) {
  if (platform::kPathSep == '\\') GTEST_SKIP() << "Windows always has a desktop";
  // DISPLAY is unset only within this scope, so the X connection fails with the fixed message
  // checked below.
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  SharedState shared{AppState{}};
  testing::RecordingHost host;
  testing::TestParts parts;
  App app{shared, host, parts.files, parts.launcher};
  auto json = running_apps(app);
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error(), "Could not connect to the X display");
}

}  // namespace
}  // namespace lw
