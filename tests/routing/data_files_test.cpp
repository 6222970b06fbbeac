#include "routing/data_files.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"
#include "support/test_util.h"

namespace lw {
namespace {

using testing::read_all;
using testing::ScopedEnv;
using testing::TempDir;

std::string sep(const std::string& a, const std::string& b) { return a + platform::kPathSep + b; }

TEST(DataFolder, FollowsAppData) {
  TempDir tmp;
  {
    ScopedEnv app("APPDATA", tmp.str());
    EXPECT_EQ(data_dir(), sep(tmp.str(), "Linkward"));
  }
  {
    ScopedEnv app("APPDATA", tmp.str() + platform::kPathSep);
    EXPECT_EQ(data_dir(), sep(tmp.str(), "Linkward"));
  }
  {
    // Set but empty still counts as set: a folder relative to the current directory.
    ScopedEnv app("APPDATA", "");
    EXPECT_EQ(data_dir(), "Linkward");
  }
  {
    ScopedEnv app("APPDATA", std::nullopt);
#ifdef _WIN32
    std::string t = platform::temp_dir();
    EXPECT_EQ(data_dir(), t + "Linkward");
#else
    ScopedEnv xdg("XDG_CONFIG_HOME", tmp.str());
    EXPECT_EQ(data_dir(), sep(tmp.str(), "Linkward"));
    ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(data_dir(), "/home/someone/.config/Linkward");
#endif
  }
}

class DataFiles : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv app{"APPDATA", tmp.str()};
  std::string dir = sep(tmp.str(), "Linkward");
  std::string file(const char* name) { return sep(dir, name); }
};

TEST_F(DataFiles, FirstRunGivesDefaultsAndCreatesNothing) {
  AppState s = load_app_state("C:\\linkward.exe");
  EXPECT_EQ(s.config, Config{});
  EXPECT_TRUE(s.targets.empty());
  EXPECT_TRUE(s.history.empty());
  EXPECT_EQ(s.exe_path, "C:\\linkward.exe");
  EXPECT_EQ(s.next_request_id, 1u);
  EXPECT_FALSE(platform::path_exists(dir));
}

TEST_F(DataFiles, WritesAndLoadsTheThreeFiles) {
  Config c;
  c.onboarded = true;
  c.rules.push_back({"r1", Condition::site("a.com"), "t", true});
  std::vector<Target> targets{{"t", "chrome", "Chrome", std::nullopt, std::nullopt, "C:\\c.exe", {}, "#000000",
                               std::nullopt, std::nullopt}};
  std::vector<HistoryItem> history(250, HistoryItem{5, "https://a.com/", std::nullopt, "t", "Chrome", "site"});
  ASSERT_TRUE(write_config(c).ok());
  ASSERT_TRUE(write_targets(targets).ok());
  ASSERT_TRUE(write_history(history).ok());
  EXPECT_FALSE(platform::path_exists(file("config.json.tmp")));

  AppState s = load_app_state("");
  EXPECT_EQ(s.config, c);
  EXPECT_EQ(s.targets, targets);
  EXPECT_EQ(s.history.size(), 250u);  // loaded whole; trimming is the recorder's business

  ASSERT_TRUE(write_history({}).ok());
  EXPECT_EQ(read_all(file("history.json")), "[]");
}

TEST_F(DataFiles, EachUnreadableFileFallsBackAlone) {
  ASSERT_TRUE(platform::create_dirs(dir).ok());
  ASSERT_TRUE(platform::write_file(file("config.json"), "{\"onboarded\":true}", false).ok());
  ASSERT_TRUE(platform::write_file(file("targets.json"), "[", false).ok());
  ASSERT_TRUE(platform::write_file(file("history.json"), "\xef\xbb\xbf[]", false).ok());
  AppState s = load_app_state("");
  EXPECT_TRUE(s.config.onboarded);
  EXPECT_TRUE(s.targets.empty());
  EXPECT_TRUE(s.history.empty());
}

TEST_F(DataFiles, UnreadableFileIsKeptAsideBeforeItIsReplaced) {
  ASSERT_TRUE(platform::create_dirs(dir).ok());
  const std::string original = "\xef\xbb\xbf{\"rules\":[{\"id\":\"r\",\"when\":{\"type\":\"site\",\"domain\":\"a\"},\"target\":\"t\"}]}";
  ASSERT_TRUE(platform::write_file(file("config.json"), original, false).ok());
  ASSERT_TRUE(platform::write_file(file("history.json"), "[]", false).ok());

  AppState s = load_app_state("");
  EXPECT_EQ(s.config, Config{});
  // Loading alone writes nothing.
  EXPECT_FALSE(platform::path_exists(file("config.json.bad")));

  s.config.autostartSet = true;
  ASSERT_TRUE(write_config(s.config).ok());
  EXPECT_EQ(read_all(file("config.json.bad")), original);
  EXPECT_TRUE(read_config(read_all(file("config.json"))).ok());

  // Only the copy that was unreadable is kept: the next write replaces a good file.
  ASSERT_TRUE(write_config(s.config).ok());
  EXPECT_EQ(read_all(file("config.json.bad")), original);
  ASSERT_TRUE(write_history({}).ok());
  EXPECT_FALSE(platform::path_exists(file("history.json.bad")));
}

TEST_F(DataFiles, FailedWriteLeavesTheOldFile) {
  Config old;
  old.onboarded = true;
  ASSERT_TRUE(write_config(old).ok());
  const std::string before = read_all(file("config.json"));
  // A folder where the temporary file would go makes the write fail.
  ASSERT_TRUE(platform::create_dirs(file("config.json.tmp")).ok());
  Status s = write_config(Config{});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("(os error "), std::string::npos) << s.error();
  EXPECT_EQ(read_all(file("config.json")), before);
}

TEST_F(DataFiles, FolderThatCannotBeCreated) {
  ASSERT_TRUE(platform::write_file(dir, "a file where the folder should be", false).ok());
  Status s = write_history({});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("(os error "), std::string::npos) << s.error();
  EXPECT_FALSE(platform::path_exists(file("history.json.tmp")));
}

TEST_F(DataFiles, ConcurrentTargetWritesNeverShareATemporaryFile) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      std::vector<Target> list(20 + t, Target{"id" + std::to_string(t), "f", "b", std::nullopt, std::nullopt,
                                              "e", {"--x"}, "#000000", std::nullopt, std::nullopt});
      for (int i = 0; i < 20; ++i) failures[t] += write_targets(list).ok() ? 0 : 1;
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  auto final_list = read_targets(read_all(file("targets.json")));
  ASSERT_TRUE(final_list.ok()) << final_list.error();
  ASSERT_FALSE(final_list->empty());
  EXPECT_EQ(final_list->size(), 20 + std::stoul(final_list->front().id.substr(2)));
}

}  // namespace
}  // namespace lw
