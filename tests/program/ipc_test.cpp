#include "program/ipc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace lw {
namespace {

const SourceApp kSource{"slack.exe", "C:\\Apps\\Slack\\slack.exe", "Slack"};

TEST(IpcMessage, EncodesOneCompactLine) {
  EXPECT_EQ(encode_ipc_message(IpcMessage::show()), "{\"t\":\"show\"}\n");
  EXPECT_EQ(encode_ipc_message(IpcMessage::route("https://a.example/", std::nullopt, false)),
            "{\"t\":\"route\",\"url\":\"https://a.example/\",\"source\":null,\"shift\":false}\n");
  EXPECT_EQ(encode_ipc_message(IpcMessage::route("https://a.example/", kSource, true)),
            "{\"t\":\"route\",\"url\":\"https://a.example/\",\"source\":{\"exe\":\"slack.exe\","
            "\"path\":\"C:\\\\Apps\\\\Slack\\\\slack.exe\",\"name\":\"Slack\"},\"shift\":true}\n");
  // Escapes keep the message on one line; the solidus and non-ASCII stay as they are.
  EXPECT_EQ(encode_ipc_message(IpcMessage::route("a\"b\\c\nd\x01/\u00e9", std::nullopt, false)),
            "{\"t\":\"route\",\"url\":\"a\\\"b\\\\c\\nd\\u0001/\u00e9\",\"source\":null,"
            "\"shift\":false}\n");
}

TEST(IpcMessage, RoundTrips) {
  for (const IpcMessage& m :
       {IpcMessage::show(), IpcMessage::route("https://x.example/?q=\"\n", kSource, true),
        IpcMessage::route(std::string(20000, 'a'), std::nullopt, false)}) {
    auto decoded = decode_ipc_message(encode_ipc_message(m));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, m);
  }
}

TEST(IpcMessage, DecodesWhatClientsMaySend) {
  struct Case {
    std::string line;
    IpcMessage expected;
  };
  const Case cases[] = {
      {"{\"t\":\"show\"}", IpcMessage::show()},
      {"  {\"t\":\"show\"}\r\n", IpcMessage::show()},
      {"\u00a0{\"t\":\"show\"}\u3000\n", IpcMessage::show()},
      {"{\"x\":[1,2],\"t\":\"show\",\"url\":5}\n", IpcMessage::show()},
      {"{\"shift\":true,\"url\":\"u\",\"t\":\"route\"}\n", IpcMessage::route("u", std::nullopt, true)},
      {"{\"t\":\"route\",\"url\":\"u\",\"source\":null,\"shift\":false,\"extra\":{}}\n",
       IpcMessage::route("u", std::nullopt, false)},
      {"{\"t\":\"route\",\"url\":\"u\",\"shift\":false,\"source\":{\"name\":\"N\",\"x\":1,"
       "\"path\":\"P\",\"exe\":\"e\"}}",
       IpcMessage::route("u", SourceApp{"e", "P", "N"}, false)},
  };
  for (const auto& c : cases) {
    auto decoded = decode_ipc_message(c.line);
    ASSERT_TRUE(decoded) << c.line << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.expected) << c.line;
  }
}

IpcMessage unnamed(std::string exe, std::string path) {
  IpcMessage m =
      IpcMessage::route("https://a.example/", SourceApp{std::move(exe), std::move(path), ""}, false);
  m.source_unnamed = true;
  return m;
}

IpcMessage unread_shift(std::string display) {
  IpcMessage m = IpcMessage::route("https://a.example/", std::nullopt, false);
  m.shift_display = std::move(display);
  return m;
}

// What a start without ICU or an X connection leaves to the instance: the source
// application's name is given as the start would have given it; the Shift key's display
// is kept for the server to read.
TEST(IpcMessage, FinishesWhatTheStartLeftUnread) {
  EXPECT_EQ(encode_ipc_message(unnamed("e.exe", "/p/e.exe")),
            "{\"t\":\"route\",\"url\":\"https://a.example/\",\"source\":{\"exe\":\"e.exe\","
            "\"path\":\"/p/e.exe\",\"name\":null},\"shift\":false}\n");
  EXPECT_EQ(encode_ipc_message(unread_shift(":1")),
            "{\"t\":\"route\",\"url\":\"https://a.example/\",\"source\":null,\"display\":\":1\","
            "\"shift\":null}\n");
  struct Case {
    IpcMessage sent;
    IpcMessage read;
  };
  const Case cases[] = {
      {unnamed("\u00e9mile.exe", "C:\\\u00c9mile.exe"),
       IpcMessage::route("https://a.example/",
                         SourceApp{"\u00e9mile.exe", "C:\\\u00c9mile.exe", "\u00c9mile"}, false)},
      {unnamed("slack.exe", "/opt/slack.exe"),
       IpcMessage::route("https://a.example/", SourceApp{"slack.exe", "/opt/slack.exe", "Slack"}, false)},
      {unread_shift(":1"), unread_shift(":1")},
  };
  for (const auto& c : cases) {
    std::string line = encode_ipc_message(c.sent);
    auto decoded = decode_ipc_message(line);
    ASSERT_TRUE(decoded) << line << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.read) << line;
  }
}

TEST(IpcMessage, RejectsMalformedLines) {
  const std::string cases[] = {
      "",
      "\n",
      "{\"t\":\"Show\"}",
      "{\"t\":\"ROUTE\",\"url\":\"u\",\"shift\":true}",
      "{\"t\":\"other\"}",
      "{\"t\":1}",
      "{}",
      "{\"t\":\"show\",\"t\":\"show\"}",
      "[\"show\"]",
      "\"show\"",
      "{\"t\":\"show\"} {}",
      "{\"t\":\"show\"}x",
      "{\"t\":\"show\"",
      "{\"t\":\"show\",\"x\":\"\xff\"}",
      "\xef\xbb\xbf{\"t\":\"show\"}",
      "{\"t\":\"route\",\"shift\":true}",
      "{\"t\":\"route\",\"url\":\"u\"}",
      "{\"t\":\"route\",\"url\":5,\"shift\":true}",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":1}",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":\"true\"}",
      "{\"t\":\"route\",\"url\":\"u\",\"url\":\"v\",\"shift\":true}",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":true,\"shift\":true}",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":true,\"source\":null,\"source\":null}",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":true,\"source\":\"slack.exe\"}",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":true,\"source\":{\"exe\":\"e\",\"path\":\"p\"}}",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":true,\"source\":{\"exe\":\"e\",\"path\":\"p\","
      "\"name\":1}}",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":true,\"source\":{\"exe\":\"e\",\"exe\":\"e\","
      "\"path\":\"p\",\"name\":\"n\"}}",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":null}",
      "{\"t\":\"route\",\"url\":\"u\",\"display\":1,\"shift\":null}",
      "{\"t\":\"route\",\"url\":\"u\",\"display\":\":1\",\"display\":\":1\",\"shift\":null}",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":true,\"source\":{\"path\":\"p\",\"name\":null}}",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":true,\"source\":{\"exe\":1,\"path\":\"p\",\"name\":null}}",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":true,\"source\":{\"exe\":\"e\",\"path\":\"p\","
      "\"name\":null,\"name\":null}}",
      // The journal writes an id as it is: one that could end or break its line is none.
      "{\"t\":\"route\",\"id\":\"a\\nb\",\"url\":\"u\",\"shift\":true}",
      "{\"t\":\"route\",\"id\":\"a\\r\",\"url\":\"u\",\"shift\":true}",
      "{\"t\":\"route\",\"id\":\"\\t\",\"url\":\"u\",\"shift\":true}",
      "{\"t\":\"route\",\"id\":\"a\\u0000\",\"url\":\"u\",\"shift\":true}",
      "{\"t\":\"route\",\"id\":\"a\\u007f\",\"url\":\"u\",\"shift\":true}",
      "{\"t\":\"route\",\"id\":\"a\\u2028\",\"url\":\"u\",\"shift\":true}",
      "{\"t\":\"route\",\"id\":\"a b\",\"url\":\"u\",\"shift\":true}",
      "{\"t\":\"route\",\"id\":\"\",\"url\":\"u\",\"shift\":true}",
      "{\"t\":\"route\",\"id\":1,\"url\":\"u\",\"shift\":true}",
      "{\"t\":\"route\",\"id\":\"" + std::string(65, 'a') + "\",\"url\":\"u\",\"shift\":true}",
  };
  for (const auto& line : cases) {
    EXPECT_FALSE(decode_ipc_message(line)) << line;
  }
}

// A stream that hands out its chunks one per read, then ends; a chunk that is an error
// text fails its read instead.
struct ScriptedStream {
  struct Chunk {
    std::string bytes;
    bool error = false;
  };
  std::vector<Chunk> chunks;
  std::size_t next = 0;

  ReadSome reader() {
    return [this](std::span<char> buf, std::chrono::milliseconds) -> Result<platform::PipeRead> {
      if (next == chunks.size()) return platform::PipeRead{};
      Chunk& c = chunks[next];
      if (c.error) return Error{c.bytes};
      std::size_t n = std::min(buf.size(), c.bytes.size());
      std::memcpy(buf.data(), c.bytes.data(), n);
      c.bytes.erase(0, n);
      if (c.bytes.empty()) ++next;
      return platform::PipeRead{n};
    };
  }
};

TEST(ReadLine, AssemblesTheLineWithinItsLimit) {
  using Chunks = std::vector<ScriptedStream::Chunk>;
  struct Case {
    const char* what;
    Chunks chunks;
    std::size_t max;
    std::optional<std::string> line;  // nullopt: fails
  };
  const std::string big(20000, 'a');
  const Case cases[] = {
      {"one chunk", {{"abc\n"}}, 64, "abc\n"},
      {"several chunks", {{"a"}, {"b"}, {"c\nrest"}}, 64, "abc\n"},
      {"ended by the end of the stream", {{"ab"}, {"c"}}, 64, "abc"},
      {"nothing at all", {}, 64, ""},
      {"bytes after the line feed dropped", {{"a\nb\nc"}}, 64, "a\n"},
      {"longer than a read", {{big + "\n"}}, 20001, big + "\n"},
      {"exactly the limit, line feed included", {{"abc\n"}}, 4, "abc\n"},
      {"one past the limit", {{"abcd\n"}}, 4, std::nullopt},
      {"past the limit without a line feed", {{"abcd"}, {"e"}}, 4, std::nullopt},
      {"a failed read", {{"ab"}, {"reset", true}}, 64, std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptedStream stream;
    stream.chunks = c.chunks;
    auto line = read_line(stream.reader(), c.max, std::chrono::seconds(5));
    if (c.line) {
      ASSERT_TRUE(line) << c.what << ": " << line.error();
      EXPECT_EQ(line->line, *c.line) << c.what;
      EXPECT_FALSE(line->timed_out) << c.what;
    } else {
      EXPECT_FALSE(line) << c.what;
    }
  }
}

// The deadline is for the whole line: a client that sends a byte now and then is cut off
// all the same, and no read is allowed to wait past it.
TEST(ReadLine, DeadlineCoversTheWholeLine) {
  using namespace std::chrono_literals;
  const auto limit = 300ms;
  std::vector<std::chrono::milliseconds> waits;
  auto trickle = [&](std::span<char> buf, std::chrono::milliseconds wait) -> Result<platform::PipeRead> {
    waits.push_back(wait);
    // The first bytes come at once, so that the line has had several reads however
    // slowly this thread runs; then one now and then, until the deadline.
    if (waits.size() > 3) std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(wait, 20ms));
    buf[0] = 'x';
    return platform::PipeRead{1};
  };
  auto cut_off = read_line(trickle, 1 << 20, limit);
  ASSERT_TRUE(cut_off) << cut_off.error();
  EXPECT_TRUE(cut_off->timed_out);
  ASSERT_GT(waits.size(), 2u);
  for (std::size_t i = 1; i < waits.size(); ++i) {
    EXPECT_LE(waits[i], waits[i - 1]) << "read " << i;
  }
  EXPECT_LE(waits.front(), limit);
}

// A wait that runs out early, as one counted in system ticks may, neither ends the line's
// wait nor reads as the end of the stream: the deadline, by the steady clock, decides, and
// a line cut off by it is told apart from one ended by the other side.
TEST(ReadLine, TellsTheDeadlineFromTheEndOfTheStream) {
  using namespace std::chrono_literals;
  // The line or the end comes after the early timeouts, whenever that is: only a hang
  // passes the deadline of those cases.
  struct Case {
    const char* what;
    int early_timeouts;  // before `then`; -1: only these
    std::string then;    // empty: the end of the stream
    std::chrono::milliseconds limit;
    bool timed_out;
  };
  const Case cases[] = {
      {"early timeouts only", -1, "", 200ms, true},
      {"early timeouts, then the line", 3, "ok\n", 20s, false},
      {"early timeouts, then the end", 3, "", 20s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto limit = c.limit;
    int timeouts = 0;
    auto reader = [&](std::span<char> buf, std::chrono::milliseconds wait) -> Result<platform::PipeRead> {
      if (c.early_timeouts < 0 || timeouts < c.early_timeouts) {
        ++timeouts;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(wait / 4, 20ms));
        return platform::PipeRead{0, true};
      }
      std::memcpy(buf.data(), c.then.data(), c.then.size());
      return platform::PipeRead{c.then.size()};
    };
    const auto began = std::chrono::steady_clock::now();
    auto got = read_line(reader, 64, limit);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->timed_out, c.timed_out);
    EXPECT_EQ(got->line, c.then);
    if (c.timed_out) {
      EXPECT_GE(std::chrono::steady_clock::now() - began, limit);
    }
  }
}

class PipeName : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_username_ = platform::get_env("USERNAME");
    saved_user_ = platform::get_env("USER");
  }
  void TearDown() override {
    platform::set_env("USERNAME", saved_username_);
    platform::set_env("USER", saved_user_);
  }
  std::optional<std::string> saved_username_, saved_user_;
};

TEST_F(PipeName, KeepsAsciiLettersAndDigitsOfTheUser) {
  struct Case {
    std::optional<std::string> username, user;
    const char* name;
  };
  const Case cases[] = {
      {"Jane Doe-2", "other", "linkward-router-JaneDoe2.sock"},
      {std::nullopt, "j.r\u00e9my_9", "linkward-router-jrmy9.sock"},
      {"", "other", "linkward-router-.sock"},
      {std::nullopt, std::nullopt, "linkward-router-.sock"},
  };
  for (const auto& c : cases) {
    platform::set_env("USERNAME", c.username);
    platform::set_env("USER", c.user);
    EXPECT_EQ(instance_pipe_name(), c.name);
  }
}

// A user name that is not Unicode gives way to USER, even where its letters alone would
// have made a name.
TEST_F(PipeName, UserNameThatIsNotUnicodeGivesWayToUser) {
  platform::set_env("USER", "fallback");
#ifdef _WIN32
  const wchar_t unpaired[] = {L'a', L'b', 0xD800, 0};
  ASSERT_TRUE(SetEnvironmentVariableW(L"USERNAME", unpaired));
#else
  platform::set_env("USERNAME", "ab\xff");
#endif
  EXPECT_EQ(instance_pipe_name(), "linkward-router-fallback.sock");
  platform::set_env("USER", "\xed\xa0\x80");
  EXPECT_EQ(instance_pipe_name(), "linkward-router-.sock");
}

}  // namespace
}  // namespace lw
