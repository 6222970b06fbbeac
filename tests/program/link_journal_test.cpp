// The journal of answered links on the disk, as instances that end at any moment leave it.
#include "program/link_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace lw
