// The journal of answered links on the disk, as instances that end at any moment leave it.
#include "program/link_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide.h"
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/report.h"
#include "platform/platform.h"
#include "support/sandbox.h"
#include "support/test_util.h"

namespace lw {
namespace {

IpcMessage message(const std::string& id, const std::string& url) {
  IpcMessage m = IpcMessage::route(url, std::nullopt, false);
  m.id = id;
  return m;
}

// Appended piece by piece: GCC 12 warns of overlapping copies in "+" + text.
std::string added(const std::string& id, const std::string& url) {
  std::string line = "+";
  line += encode_ipc_message(message(id, url));
  return line;
}

std::string numbered(std::string text, int n) {
  text += std::to_string(n);
  return text;
}

std::vector<std::string> urls(const std::vector<IpcMessage>& messages) {
  std::vector<std::string> out;
  for (const IpcMessage& m : messages) out.push_back(m.url);
  return out;
}

class Journal : public ::testing::Test {
 protected:
  lw::testing::Sandbox dir_;
  std::string folder_ = dir_.path("data");
  std::string file_ = folder_ + platform::kPathSep + kLinkJournalFile;
};

// What an instance left: each link added and not done, once, oldest first; a last line
// cut short by the end of the process, and lines that cannot be read, count for nothing.
TEST_F(Journal, OpensWhatWasLeftOnceAndPassesOverTheRest) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> left;
  };
  const std::string a = added("a1", "https://a.example/");
  const std::string b = added("b2", "https://b.example/");
  const Case cases[] = {
      {"none", "", {}},
      {"added", a + b, {"https://a.example/", "https://b.example/"}},
      {"one done", a + b + "-a1\n", {"https://b.example/"}},
      {"cut short", a + b.substr(0, b.size() / 2), {"https://a.example/"}},
      {"a done cut short", a + "-a", {"https://a.example/"}},
      {"added twice", a + a, {"https://a.example/"}},
      {"unreadable",
       std::string("x\n+{\n+") + encode_ipc_message(IpcMessage::show()) + a,
       {"https://a.example/"}},
      {"without an id", added("", "https://c.example/") + a, {"https://a.example/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::create_dirs(folder_));
    ASSERT_TRUE(platform::write_file(file_, c.text, false));
    LinkJournal first(folder_);
    auto left = first.start();
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(urls(*left), c.left);
    // Still there for an instance that ends before routing them; gone once done, for the
    // instance after that one.
    {
      LinkJournal second(folder_);
      auto again = second.start();
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(urls(*again), c.left);
      for (const IpcMessage& m : *again) second.done(m.id);
    }
    auto after = LinkJournal(folder_).start();
    ASSERT_TRUE(after);
    EXPECT_EQ(urls(*after), std::vector<std::string>{});
  }
}

// Links taken and routed leave nothing behind, and a link that stays pending while many
// pass keeps the file small.
TEST_F(Journal, StaysSmall) {
  LinkJournal journal(folder_);
  ASSERT_TRUE(journal.start());
  journal.compact_at = 4096;
  ASSERT_TRUE(journal.add(message("stays", "https://stays.example/")));
  for (int i = 0; i < 1000; ++i) {
    const std::string id = numbered("p", i);
    ASSERT_TRUE(journal.add(message(id, numbered("https://passes.example/", i))));
    journal.done(id);
  }
  auto text = platform::read_file(file_);
  ASSERT_TRUE(text) << text.error();
  EXPECT_LT(text->size(), 2 * journal.compact_at);
  // What a next instance would find, read from a copy: this one is still running.
  const std::string elsewhere = dir_.path("elsewhere");
  ASSERT_TRUE(platform::create_dirs(elsewhere));
  ASSERT_TRUE(platform::write_file(elsewhere + platform::kPathSep + kLinkJournalFile, *text, false));
  auto left = LinkJournal(elsewhere).start();
  ASSERT_TRUE(left);
  EXPECT_EQ(urls(*left), std::vector<std::string>{"https://stays.example/"});
  journal.done("stays");
  EXPECT_EQ(platform::read_file(file_).value(), "");
}

// Lines of what was said on the standard error stream.
std::vector<std::string> said_lines(const std::string& said) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t lf; (lf = said.find('\n', from)) != std::string::npos; from = lf + 1) {
    out.push_back(said.substr(from, lf - from));
  }
  return out;
}

std::string journal_of(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    text += added(numbered("n", i), numbered("https://n.example/", i));
  }
  return text;
}

// A journal beyond the bounds is not one the program left: one start replays the first
// links it holds and keeps the whole file aside, saying so once; the next start finds
// what was replayed and nothing more.
TEST_F(Journal, ReplaysABoundedPartOfAJournalItDidNotWrite) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t replayed;
  };
  const std::string few = journal_of(0, 3);
  const Case cases[] = {
      {"links", journal_of(0, 100000), kMostReplayedLinks},
      {"bytes", few + std::string(kMostJournalRead + 1 - few.size(), 'x'), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::create_dirs(folder_));
    ASSERT_TRUE(platform::write_file(file_, c.text, false));
    (void)platform::remove_file(file_ + ".bad");
    ::testing::internal::CaptureStderr();
    auto left = LinkJournal(folder_).start();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(left) << left.error();
    ASSERT_EQ(left->size(), c.replayed);
    EXPECT_EQ(left->front().url, "https://n.example/0");
    EXPECT_EQ(left->back().url, numbered("https://n.example/", static_cast<int>(c.replayed) - 1));
    EXPECT_EQ(said_lines(said),
              std::vector<std::string>{failure_line(
                  "open every link in " + file_,
                  "it holds more than " + std::to_string(kMostReplayedLinks) + " links or " +
                      std::to_string(kMostJournalRead >> 20) +
                      " MB, more than Linkward leaves there; Linkward opens the first " +
                      std::to_string(kMostReplayedLinks) + " and keeps the file as " + file_ + ".bad")});
    EXPECT_EQ(platform::read_file(file_ + ".bad").value(), c.text);
    ::testing::internal::CaptureStderr();
    auto again = LinkJournal(folder_).start();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(again);
    EXPECT_EQ(urls(*again), urls(*left));
  }
}

#ifndef _WIN32

// Files as large as the limit allow, with the signal that would end the process ignored:
// a write beyond the limit is cut short, and the next fails with EFBIG, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_ = SIG_DFL;
};

// A link whose line could be written only in part leaves the file as it was: the link
// added once space is back is read whole by the next instance. Failures after the start
// are said once, and once more when the journal is written again.
TEST_F(Journal, FailedWritesLeaveTheFileWholeAndAreSaidOnce) {
  LinkJournal journal(folder_);
  ASSERT_TRUE(journal.start());
  ASSERT_TRUE(journal.add(message("kept", "https://kept.example/")));
  // Long enough that the line said of the failure fits in the limit below.
  ASSERT_TRUE(journal.add(message("donewithalongerid", "https://done.example/" + std::string(500, 'd'))));
  const std::string before = platform::read_file(file_).value();
  const std::string what = std::string("save ") + kLinkJournalFile + " in " + folder_;
  ::testing::internal::CaptureStderr();
  {
    FileSizeLimit full(before.size() + 10);
    EXPECT_FALSE(journal.add(message("lost", numbered("https://lost.example/", 1))));
    EXPECT_EQ(platform::read_file(file_).value(), before);
    EXPECT_FALSE(journal.add(message("lost2", numbered("https://lost.example/", 2))));
    // The entry stays pending: a later instance opens it once more.
    journal.done("donewithalongerid");
    EXPECT_EQ(platform::read_file(file_).value(), before);
  }
  ASSERT_TRUE(journal.add(message("after", "https://after.example/")));
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::vector<std::string> lines = said_lines(said);
  ASSERT_EQ(lines.size(), 2u) << said;
  EXPECT_EQ(lines[0].rfind(failure_line(what, ""), 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], failure_line(what + " for a while", "it is saved again"));
  auto left = LinkJournal(folder_).start();
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(urls(*left), (std::vector<std::string>{"https://kept.example/",
                                                   "https://done.example/" + std::string(500, 'd'),
                                                   "https://after.example/"}));
}

// What is at the journal's name, or the name of its copy being written, is never followed
// nor trusted: a link to a file of the user's leaves that file as it was, and a journal
// that is not a regular file of this user's own with no other name is kept aside unread,
// in one line.
TEST_F(Journal, TakesOnlyItsOwnFile) {
  const std::string victim = dir_.path("victim");
  // Lines a journal would hold: not one of them may open.
  const std::string victim_text = added("v1", "file:///etc/passwd");
  const std::string bad = file_ + ".bad";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to the user's file", [&] { ASSERT_EQ(::symlink(victim.c_str(), file_.c_str()), 0); }},
      {"a folder", [&] { ASSERT_EQ(::mkdir(file_.c_str(), 0700), 0); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }},
      {"a second name of the user's file", [&] { ASSERT_EQ(::link(victim.c_str(), file_.c_str()), 0); }},
      {"another user's file",
       [&] {
         if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file away";
         ASSERT_TRUE(platform::write_file(file_, victim_text, false));
         ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::create_dirs(folder_));
    std::filesystem::remove_all(file_);
    std::filesystem::remove_all(bad);
    ASSERT_TRUE(platform::write_file(victim, victim_text, false));
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    c.plant();
    if (::testing::Test::IsSkipped()) return;
    ::testing::internal::CaptureStderr();
    LinkJournal journal(folder_);
    auto left = journal.start();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(urls(*left), std::vector<std::string>{});
    EXPECT_EQ(said_lines(said),
              std::vector<std::string>{
                  failure_line("read " + file_, "it is not a file of this user's own; Linkward keeps it as " +
                                                    bad + " and opens none of its links")});
    struct stat st;
    ASSERT_EQ(::lstat(bad.c_str(), &st), 0);
    ASSERT_TRUE(journal.add(message("new", "https://new.example/")));
    EXPECT_EQ(platform::read_file(victim).value(), victim_text);
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

// A link where the journal's copy is written: the copy is made anew beside it, and the
// user's file stays as it was.
TEST_F(Journal, WritesItsCopyNeverThroughALink) {
  const std::string victim = dir_.path("victim");
  ASSERT_TRUE(platform::write_file(victim, "the user's\n", false));
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  ASSERT_TRUE(platform::create_dirs(folder_));
  ASSERT_TRUE(platform::write_file(file_, added("a1", "https://a.example/") + "-x\n", false));
  ASSERT_EQ(::symlink(victim.c_str(), (file_ + ".tmp").c_str()), 0);
  auto left = LinkJournal(folder_).start();
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(urls(*left), std::vector<std::string>{"https://a.example/"});
  EXPECT_EQ(platform::read_file(file_).value(), added("a1", "https://a.example/"));
  EXPECT_EQ(platform::read_file(victim).value(), "the user's\n");
  struct stat st;
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A data folder others could enter is narrowed before the journal in it is read.
TEST_F(Journal, NarrowsTheFolderBeforeReading) {
  ASSERT_TRUE(platform::create_dirs(folder_));
  ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
  ASSERT_TRUE(platform::write_file(file_, added("a1", "https://a.example/"), false));
  ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
  auto left = LinkJournal(folder_).start();
  ASSERT_TRUE(left);
  struct stat st;
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

#else

// What is at the journal's name is never followed nor trusted: a reparse point, a folder
// or a second name of a file of the user's is kept aside unread, in one line, and that
// file is left as it was.
TEST_F(Journal, TakesOnlyItsOwnFile) {
  const std::string victim = dir_.path("victim");
  const std::string victim_text = added("v1", "file:///C:/Windows/win.ini");
  const std::string bad = file_ + ".bad";
  struct Case {
    const char* what;
    std::function<bool()> plant;
  };
  const Case cases[] = {
      {"a symbolic link to the user's file",
       [&] {
         return CreateSymbolicLinkW(platform::to_wide(file_).c_str(), platform::to_wide(victim).c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
       }},
      {"a folder", [&] { return CreateDirectoryW(platform::to_wide(file_).c_str(), nullptr) != 0; }},
      {"a second name of the user's file",
       [&] {
         return CreateHardLinkW(platform::to_wide(file_).c_str(), platform::to_wide(victim).c_str(),
                                nullptr) != 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::create_dirs(folder_));
    std::filesystem::remove_all(std::filesystem::u8path(file_));
    std::filesystem::remove_all(std::filesystem::u8path(bad));
    ASSERT_TRUE(platform::write_file(victim, victim_text, false));
    ASSERT_TRUE(c.plant()) << platform::last_error_text();
    // Wine answers for a symbolic link it does not make.
    if (GetFileAttributesW(platform::to_wide(file_).c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    ::testing::internal::CaptureStderr();
    LinkJournal journal(folder_);
    auto left = journal.start();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(urls(*left), std::vector<std::string>{});
    EXPECT_EQ(said_lines(said),
              std::vector<std::string>{
                  failure_line("read " + file_, "it is not a file of this user's own; Linkward keeps it as " +
                                                    bad + " and opens none of its links")});
    ASSERT_TRUE(journal.add(message("new", "https://new.example/")));
    EXPECT_EQ(platform::read_file(victim).value(), victim_text);
  }
}

#endif

}  // namespace
}  // namespace lw
