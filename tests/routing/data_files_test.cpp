#include "routing/data_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "base/report.h"
#include "platform/platform.h"
#include "support/sandbox.h"
#include "support/test_parts.h"
#include "support/test_util.h"

#ifdef __linux__
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#endif

namespace lw {
namespace {

using testing::read_all;
using testing::Sandbox;
using testing::ScopedEnv;

std::string sep(const std::string& a, const std::string& b) { return a + platform::kPathSep + b; }

TEST(DataFolder, FollowsAppData) {
  Sandbox tmp;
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

// The machine's own folder, for what must not roam: the roaming data folder only when
// there is no local one.
TEST(DataFolder, LocalFolderFollowsLocalAppDataElseTheDataFolder) {
  Sandbox tmp;
  const std::string local = tmp.local_app_data();
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string want;
  } cases[] = {
      {"set", local, sep(local, "Linkward")},
      {"with a separator at its end", local + platform::kPathSep, sep(local, "Linkward")},
      {"empty", std::string(), tmp.data_dir()},
      {"unset", std::nullopt, tmp.data_dir()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("LOCALAPPDATA", c.value);
    EXPECT_EQ(local_data_dir(), c.want);
  }
}

class DataFiles : public ::testing::Test {
 protected:
  Sandbox sandbox;
  std::string dir = sandbox.data_dir();
  testing::TestParts parts;
  lw::DataFiles& files = parts.files;
  std::string file(const std::string& name) { return sandbox.data_file(name); }
  void put(const std::string& name, std::string_view text) {
    ASSERT_TRUE(platform::create_dirs(dir));
    ASSERT_TRUE(platform::write_file(file(name), text, false));
  }
};

// Missing files are no fault: nothing is said about them.
TEST_F(DataFiles, FirstRunGivesDefaultsAndCreatesNothing) {
  ::testing::internal::CaptureStderr();
  AppState s = files.load_app_state("C:\\linkward.exe");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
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
  // clang-format off
  std::vector<Target> targets{{"t", "chrome", "Chrome", std::nullopt, std::nullopt, "C:\\c.exe", {}, "#000000",
                               std::nullopt, std::nullopt}};
  // clang-format on
  std::vector<HistoryItem> history(250,
                                   HistoryItem{5, "https://a.com/", std::nullopt, "t", "Chrome", "site"});
  ASSERT_TRUE(files.write_config(c).ok());
  ASSERT_TRUE(files.write_targets(targets).ok());
  ASSERT_TRUE(files.write_history(history).ok());
  EXPECT_FALSE(platform::path_exists(file("config.json.tmp")));

  AppState s = files.load_app_state("");
  EXPECT_EQ(s.config, c);
  EXPECT_EQ(s.targets, targets);
  EXPECT_EQ(s.history.size(), 250u);  // loaded whole; trimming is the recorder's business

  ASSERT_TRUE(files.write_history({}).ok());
  EXPECT_EQ(read_all(file("history.json")), "[]");
}

TEST_F(DataFiles, EachUnreadableFileFallsBackAlone) {
  put("config.json", "{\"onboarded\":true}");
  put("targets.json", "[");
  put("history.json", "[],");
  AppState s = files.load_app_state("");
  EXPECT_TRUE(s.config.onboarded);
  EXPECT_TRUE(s.targets.empty());
  EXPECT_TRUE(s.history.empty());
}

// Some Windows editors start the files they save with one byte-order mark: that one is
// passed over and not written back. Anything else before the JSON makes the file
// unreadable, kept aside at the next write like any other, and said so on the standard
// error stream with where the fault is.
TEST_F(DataFiles, OnlyOneLeadingByteOrderMarkIsPassedOver) {
  const std::string bom = "\xef\xbb\xbf";
  struct Case {
    const char* what;
    std::string before;
    bool with_json;
    const char* fault;  // what the line says of the fault; null: the file is readable
  };
  const Case cases[] = {
      {"one mark", bom, true, nullptr},
      {"one mark, then white space", bom + " \r\n", true, nullptr},
      {"one mark alone", bom, false, "(parse error at line 1, column 1: "},
      {"two marks", bom + bom, true, "(byte-order mark before the JSON value)"},
      {"white space, then a mark", " " + bom, true, "(parse error at line 1, column 2: "},
      {"a line feed, then a mark", "\n" + bom, true, "(parse error at line 2, column 1: "},
      {"a mark cut short", "\xef\xbb", true, "(parse error at line 1, column 3: "},
  };
  Config config;
  config.onboarded = true;
  // clang-format off
  const std::vector<Target> targets{{"t", "chrome", "Chrome", std::nullopt, std::nullopt, "C:\\c.exe", {},
                                     "#000000", std::nullopt, std::nullopt}};
  // clang-format on
  const std::vector<HistoryItem> history{{5, "https://a.com/", std::nullopt, "t", "Chrome", "site"}};
  const std::pair<const char*, std::string> json[] = {
      {"config.json", to_pretty_json(config)},
      {"targets.json", to_pretty_json(targets)},
      {"history.json", to_pretty_json(history)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, text] : json) {
      std::filesystem::remove(file(std::string(name) + ".bad"));
      put(name, c.before + (c.with_json ? text : ""));
    }
    const bool readable = c.fault == nullptr;
    testing::TestParts run;  // a new start of the program
    ::testing::internal::CaptureStderr();
    AppState s = run.files.load_app_state("");
    const std::string said = ::testing::internal::GetCapturedStderr();
    // One line for each file: its name, the fault, and the name it is kept under.
    std::istringstream lines(said);
    for (const auto& [name, text] : json) {
      std::string line;
      if (readable || !std::getline(lines, line)) break;
      const std::string opening = failure_line("read " + file(name)) + " " + c.fault;
      EXPECT_TRUE(line.starts_with(opening)) << line;
      EXPECT_TRUE(line.ends_with(file(std::string(name) + ".bad"))) << line;
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), readable ? 0 : 3) << said;
    EXPECT_EQ(s.config, readable ? config : Config{});
    EXPECT_EQ(s.targets, readable ? targets : std::vector<Target>{});
    EXPECT_EQ(s.history, readable ? history : std::vector<HistoryItem>{});

    ASSERT_TRUE(run.files.write_config(s.config));
    ASSERT_TRUE(run.files.write_targets(s.targets));
    ASSERT_TRUE(run.files.write_history(s.history));
    for (const auto& [name, text] : json) {
      const std::string kept = file(std::string(name) + ".bad");
      EXPECT_EQ(platform::path_exists(kept), !readable) << name;
      if (readable) {
        EXPECT_EQ(read_all(file(name)), text) << name;
      } else {
        EXPECT_EQ(read_all(kept), c.before + (c.with_json ? text : "")) << name;
      }
    }
  }
}

TEST_F(DataFiles, UnreadableFileIsKeptAsideBeforeItIsReplaced) {
  const std::string original = R"({"rules":[{"id":"r","when":{"type":"site","domain":"a"},"target":"t"},]})";
  put("config.json", original);
  put("history.json", "[]");

  AppState s = files.load_app_state("");
  EXPECT_EQ(s.config, Config{});
  // Loading alone writes nothing.
  EXPECT_FALSE(platform::path_exists(file("config.json.bad")));

  s.config.autostartSet = true;
  ASSERT_TRUE(files.write_config(s.config).ok());
  EXPECT_EQ(read_all(file("config.json.bad")), original);
  EXPECT_TRUE(read_config(read_all(file("config.json"))).ok());

  // Only the copy that was unreadable is kept: the next write replaces a good file.
  ASSERT_TRUE(files.write_config(s.config).ok());
  EXPECT_EQ(read_all(file("config.json.bad")), original);
  ASSERT_TRUE(files.write_history({}).ok());
  EXPECT_FALSE(platform::path_exists(file("history.json.bad")));
}

// Each later start that meets an unreadable file keeps it as the newest copy; the earlier
// ones move up, and only the oldest beyond the bound is let go.
TEST_F(DataFiles, UnreadableCopiesOfLaterStartsAreAllKept) {
  auto bad = [](int start) { return "{\"broken at start\":" + std::to_string(start) + ",}"; };
  const int starts = kKeptUnreadableCopies + 2;
  for (int start = 0; start < starts; ++start) {
    put("config.json", bad(start));
    testing::TestParts run;  // a new start of the program
    AppState s = run.files.load_app_state("");
    ASSERT_TRUE(run.files.write_config(s.config));
  }
  EXPECT_EQ(read_all(file("config.json.bad")), bad(starts - 1));
  for (int n = 1; n < kKeptUnreadableCopies; ++n) {
    EXPECT_EQ(read_all(file("config.json.bad." + std::to_string(n))), bad(starts - 1 - n)) << n;
  }
  EXPECT_FALSE(platform::path_exists(file("config.json.bad." + std::to_string(kKeptUnreadableCopies))));
  EXPECT_TRUE(read_config(read_all(file("config.json"))));
}

TEST_F(DataFiles, LeftoverTemporaryFilesAreRemovedAtStart) {
  put("config.json", "{\"onboarded\":true}");
  for (const char* name :
       {"config.json.tmp", "targets.json.tmp", "history.json.tmp", "notes.tmp", "config.tmp"}) {
    put(name, "half a wri");
  }
  AppState s = files.load_app_state("");
  EXPECT_TRUE(s.config.onboarded);
  for (const char* name : {"config.json.tmp", "targets.json.tmp", "history.json.tmp"}) {
    EXPECT_FALSE(platform::path_exists(file(name))) << name;
  }
  // Not ours: left alone.
  EXPECT_EQ(read_all(file("notes.tmp")), "half a wri");
  EXPECT_EQ(read_all(file("config.tmp")), "half a wri");
}

TEST_F(DataFiles, FailedWriteLeavesTheOldFile) {
  Config old;
  old.onboarded = true;
  ASSERT_TRUE(files.write_config(old).ok());
  const std::string before = read_all(file("config.json"));
  // A folder where the temporary file would go makes the write fail.
  ASSERT_TRUE(platform::create_dirs(file("config.json.tmp")).ok());
  Status s = files.write_config(Config{});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("(os error "), std::string::npos) << s.error();
  EXPECT_EQ(read_all(file("config.json")), before);
}

TEST_F(DataFiles, FolderThatCannotBeCreated) {
  ASSERT_TRUE(platform::write_file(dir, "a file where the folder should be", false).ok());
  Status s = files.write_history({});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("(os error "), std::string::npos) << s.error();
  EXPECT_FALSE(platform::path_exists(file("history.json.tmp")));
}

// A data folder the user cannot write: links still open, so the first failed save of each
// file, and the first that works again, are all that tells the user their data is not kept.
TEST_F(DataFiles, FailedSavesAreSaidOncePerFileAndSoIsTheirEnd) {
  struct Case {
    const char* what;
    std::function<void()> block;
  };
  const std::string elsewhere = sandbox.path("gone") + platform::kPathSep + "Linkward";
  const Case cases[] = {
      {"a file where the folder should be",
       [&] { ASSERT_TRUE(platform::write_file(dir, "not a folder", false).ok()); }},
#ifndef _WIN32
      {"a link to a folder that is not there", [&] { std::filesystem::create_symlink(elsewhere, dir); }},
#endif
  };
  auto save_all_twice = [&] {
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round) {
      (void)files.write_config(Config{});
      (void)files.write_targets({});
      (void)files.write_history({});
    }
    std::vector<std::string> lines;
    std::istringstream said(::testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(said, line);) lines.push_back(line);
    return lines;
  };
  const char* names[] = {"config.json", "targets.json", "history.json"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.block();
    std::vector<std::string> failed = save_all_twice();
    ASSERT_EQ(failed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string opening = failure_line(std::string("save ") + names[i] + " in " + dir) + ": ";
      EXPECT_TRUE(failed[i].starts_with(opening)) << failed[i];
      EXPECT_NE(failed[i].find("(os error "), std::string::npos) << failed[i];
    }

    std::filesystem::remove(dir);
    std::vector<std::string> working = save_all_twice();
    ASSERT_EQ(working.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(working[i], failure_line(std::string("save ") + names[i] + " in " + dir + " for a while",
                                         "it is saved again"));
    }
    EXPECT_TRUE(save_all_twice().empty());
    std::filesystem::remove_all(dir);
  }
}

TEST_F(DataFiles, ConcurrentTargetWritesNeverShareATemporaryFile) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t, &failures] {
      // clang-format off
      std::vector<Target> list(20 + t, Target{"id" + std::to_string(t), "f", "b", std::nullopt, std::nullopt,
                                              "e", {"--x"}, "#000000", std::nullopt, std::nullopt});
      // clang-format on
      for (int i = 0; i < 20; ++i) failures[t] += files.write_targets(list).ok() ? 0 : 1;
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  auto final_list = read_targets(read_all(file("targets.json")));
  ASSERT_TRUE(final_list.ok()) << final_list.error();
  ASSERT_FALSE(final_list->empty());
  EXPECT_EQ(final_list->size(), 20 + std::stoul(final_list->front().id.substr(2)));
}

// The system's files, with every call written down as one line.
class WatchedFiles : public SystemFileSystem {
 public:
  Status write_file(const std::string& path, std::string_view data, bool flush) override {
    calls.push_back((flush ? "write and flush " : "write ") + path);
    return SystemFileSystem::write_file(path, data, flush);
  }
  Status replace_file(const std::string& from, const std::string& to) override {
    calls.push_back("move " + from + " to " + to);
    return SystemFileSystem::replace_file(from, to);
  }
  std::vector<std::string> calls;
};

// After a power cut the file is the old text or the new one: the new text is on the disk
// before the new name is.
TEST_F(DataFiles, EachWriteFlushesItsTemporaryFileBeforeMovingIt) {
  WatchedFiles watched;
  lw::DataFiles data(watched);
  ASSERT_TRUE(data.write_config(Config{}));
  ASSERT_TRUE(data.write_targets({}));
  ASSERT_TRUE(data.write_history({}));
  std::vector<std::string> expected;
  for (const char* name : {"config.json", "targets.json", "history.json"}) {
    expected.push_back("write and flush " + file(name) + ".tmp");
    expected.push_back("move " + file(name) + ".tmp to " + file(name));
  }
  EXPECT_EQ(watched.calls, expected);
}

#ifndef _WIN32
// Every local user could read the history of links while the folder and its files took
// the umask's usual 0755 and 0644.
TEST_F(DataFiles, FolderAndFilesAreForThisUserAloneWhateverTheUmask) {
  auto mode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  for (mode_t mask : {0000, 0022, 0077, 0277}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    mode_t old = ::umask(mask);
    Status written = files.write_config(Config{});
    ::umask(old);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(mode(dir), 0700u);
    EXPECT_EQ(mode(file("config.json")), 0600u);
  }

  // A folder and files left open by an earlier version are closed at the next start.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file("config.json").c_str(), 0644), 0);
  files.load_app_state("");
  EXPECT_EQ(mode(dir), 0700u);
  ASSERT_EQ(::chmod(dir.c_str(), 0775), 0);
  ASSERT_TRUE(files.write_history({}));
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_EQ(mode(file("history.json")), 0600u);
  ASSERT_TRUE(files.write_config(Config{}));
  EXPECT_EQ(mode(file("config.json")), 0600u);
}
#endif

}  // namespace
}  // namespace lw

#ifdef __linux__
// The system's fsync and rename, watched from inside this program: what the data files
// ask of the disk, in the order the kernel is asked.
namespace {

std::mutex g_disk_mutex;
std::vector<std::string> g_disk_calls;

std::string fd_path(int fd) {
  char buf[4096];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void note(std::string call) {
  std::lock_guard lock(g_disk_mutex);
  g_disk_calls.push_back(std::move(call));
}

}  // namespace

extern "C" int fsync(int fd) {
  note("flush " + fd_path(fd));
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  note("flush " + fd_path(fd));
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  note(std::string("move ") + from + " to " + to);
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

namespace lw {
namespace {

TEST_F(DataFiles, TheSystemFlushesTheTemporaryFileBeforeItIsMoved) {
  SystemFileSystem disk;
  lw::DataFiles data(disk);
  {
    std::lock_guard lock(g_disk_mutex);
    g_disk_calls.clear();
  }
  ASSERT_TRUE(data.write_history({}));
  std::string real_dir = std::filesystem::canonical(dir).string();
  std::lock_guard lock(g_disk_mutex);
  EXPECT_EQ(g_disk_calls,
            (std::vector<std::string>{"flush " + real_dir + "/history.json.tmp",
                                      "move " + file("history.json.tmp") + " to " + file("history.json")}));
}

}  // namespace
}  // namespace lw
#endif
