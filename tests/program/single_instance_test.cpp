// The instance channel for real: the platform's pipe or socket, the server on its
// threads, clients as later starts would be.
#include "program/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/launch.h"
#include "platform/windows/wide.h"
#include "support/import_redirect.h"
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "platform/process.h"
#include "support/channel_server.h"
#include "support/sandbox.h"
#include "support/test_util.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using lw::testing::ScopedEnv;

// A client written by hand: it sends what it is told, when it is told, and reads or
// leaves as the test needs.
class RawClient {
 public:
  explicit RawClient(const std::string& name) {
    auto conn = platform::pipe_connect(name, 5s);
    EXPECT_TRUE(conn) << conn.error();
    if (conn) conn_ = std::move(*conn);
  }
  // Writes bytes; false when the server went before taking them all.
  bool write(std::string_view bytes) { return conn_ && platform::pipe_write_all(*conn_, bytes, 5s).ok(); }
  // What the server answers before it closes, or "<open>" while it keeps the connection.
  std::string answer(std::chrono::milliseconds wait = 5s) {
    if (!conn_) return "<no connection>";
    auto line =
        read_line([this](std::span<char> b,
                         std::chrono::milliseconds w) { return platform::pipe_read_some(*conn_, b, w); },
                  64, wait);
    return line && !line->timed_out ? line->line : "<open>";
  }
  void close() { conn_.reset(); }

 private:
  platform::PipeConnection conn_;
};

// A channel of our own per test (the sandbox's user name and runtime folder), so that
// tests never meet each other's (or a real) instance.
class Channel : public ::testing::Test {
 protected:
  std::string name() const { return instance_pipe_name(); }

  std::unique_ptr<IpcServer> serve(platform::PipeListener listener, IpcServerLimits limits = {}) {
    auto server = IpcServer::start(std::move(listener), limits, {}, testing::test_journal());
    EXPECT_TRUE(server) << server.error();
    return server ? std::move(*server) : nullptr;
  }

  std::unique_ptr<IpcServer> instance(IpcServerLimits limits = {}) { return testing::serve_channel(limits); }

  lw::testing::Sandbox dir_;
};

IpcMessage route(std::string url) { return IpcMessage::route(std::move(url), std::nullopt, false); }

const IpcClientLimits kQuick{500ms, 500ms, 500ms};

TEST_F(Channel, NoInstanceMeansNoDelivery) {
  Status sent = send_to_running_instance(IpcMessage::show());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "no running instance");
}

TEST_F(Channel, OnlyOneClaimAtATimeAndAGoneInstanceFreesTheName) {
  auto first = create_instance_listener();
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(create_instance_listener());
  first->reset();
  EXPECT_TRUE(create_instance_listener());
}

// A start counts its link delivered only once the instance has answered, and an instance
// that is still starting answers once it serves.
TEST_F(Channel, StartWaitsForTheAnswerOfAnInstanceStillStarting) {
  auto listener = create_instance_listener();
  ASSERT_TRUE(listener) << listener.error();
  const IpcMessage sent = IpcMessage::route("https://a.example/", SourceApp{"e.exe", "C:\\e.exe", "E"}, true);
  auto delivered = std::async(std::launch::async, [&] { return send_to_running_instance(sent); });
  EXPECT_EQ(delivered.wait_for(300ms), std::future_status::timeout);
  auto server = serve(std::move(*listener));
  Status s = delivered.get();
  EXPECT_TRUE(s) << s.error();
  EXPECT_EQ(testing::next_taken(*server, 5s), sent);
}

// An instance that hangs or dies before it has taken the message never counts as a
// delivery, and no wait of the start is without end, not even the write of a line
// larger than the channel's buffer.
TEST_F(Channel, NoAnswerIsNoDelivery) {
  const IpcMessage big = route("https://big.example/" + std::string(4000, 'a'));
  {
    auto hanging = create_instance_listener();
    ASSERT_TRUE(hanging) << hanging.error();
    for (const IpcMessage& m : {route("https://a.example/"), big}) {
      EXPECT_FALSE(send_to_running_instance(m, kQuick)) << "nobody serves";
    }
  }
  // A server that reads each line and goes without answering.
  auto leaving = create_instance_listener();
  ASSERT_TRUE(leaving) << leaving.error();
  std::thread reader([&] {
    for (int served = 0; served < 2;) {
      auto conn = platform::pipe_accept(**leaving);
      if (!conn) continue;
      auto line =
          read_line([&](std::span<char> b,
                        std::chrono::milliseconds w) { return platform::pipe_read_some(**conn, b, w); },
                    1 << 20, 5s);
      if (line && !line->line.empty()) ++served;
    }
  });
  for (const IpcMessage& m : {route("https://a.example/"), big}) {
    EXPECT_FALSE(send_to_running_instance(m, {5s, 5s, 5s})) << "the server left";
  }
  reader.join();
}

TEST_F(Channel, DropsEveryMalformedInputWithoutAnAnswerAndTakesTheNext) {
  auto server = instance(IpcServerLimits{.read_deadline = 300ms, .max_line = 64 * 1024});
  ASSERT_TRUE(server);

  const std::string bad[] = {
      "",
      "\n",
      "{\"t\":\"Show\"}\n",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":1}\n",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":\"false\"}\n",
      "{\"t\":\"route\",\"url\":\"u\",\"shift\":true,\"source\":{\"exe\":\"e\",\"path\":\"p\"}}\n",
      "{\"t\":\"show\",\"x\":\"\xc3\x28\"}\n",
      "{\"t\":\"show\"}{\"t\":\"show\"}\n",
      "{\"t\":\"show\"} trailing\n",
      "{\"t\":\"sh",                 // never finished
      std::string(100 * 1024, 'x'),  // past the size limit, no line feed
      // Ids the journal would write as they are, one line broken in two among them.
      "{\"t\":\"route\",\"id\":\"a\\n+{\\\"t\\\":\\\"route\\\"\",\"url\":\"u\",\"shift\":false}\n",
      "{\"t\":\"route\",\"id\":\"a\\r\",\"url\":\"u\",\"shift\":false}\n",
      "{\"t\":\"route\",\"id\":\"a\\u0000\",\"url\":\"u\",\"shift\":false}\n",
      "{\"t\":\"route\",\"id\":\"\\u007f\",\"url\":\"u\",\"shift\":false}\n",
      "{\"t\":\"route\",\"id\":\"\",\"url\":\"u\",\"shift\":false}\n",
      "{\"t\":\"route\",\"id\":7,\"url\":\"u\",\"shift\":false}\n",
  };
  for (const auto& bytes : bad) {
    RawClient client(name());
    // The server may cut off an oversized line before all of it is written.
    (void)client.write(bytes);
    EXPECT_EQ(client.answer(), "") << bytes.substr(0, 40);
    const IpcMessage good = route("https://ok.example/" + std::to_string(bytes.size()));
    ASSERT_TRUE(send_to_running_instance(good));
    EXPECT_EQ(testing::next_taken(*server, 5s), good);
  }
  EXPECT_EQ(server->next(0ms), std::nullopt);
}

// Whatever the client does after its line, even leaving before the answer, the message
// is taken.
TEST_F(Channel, TakesLineEndingsLongLinesAndClientsThatLeaveAtOnce) {
  auto server = instance();
  ASSERT_TRUE(server);
  const std::string long_url = "https://long.example/" + std::string(20000, 'a');
  const std::pair<std::string, IpcMessage> cases[] = {
      {"{\"t\":\"route\",\"url\":\"crlf\",\"shift\":false}\r\n", route("crlf")},
      {"  {\"t\":\"route\",\"url\":\"no-lf\",\"shift\":false}  ", route("no-lf")},
      {"{\"t\":\"route\",\"url\":\"first\",\"shift\":false}\n{\"t\":\"show\"}\n", route("first")},
      {encode_ipc_message(route(long_url)), route(long_url)},
      {"{\"t\":\"show\",\"url\":7}\n", IpcMessage::show()},
  };
  for (bool read_answer : {true, false}) {
    for (const auto& [bytes, message] : cases) {
      RawClient client(name());
      ASSERT_TRUE(client.write(bytes));
      if (bytes.back() != '\n') {
        // Only the end of the stream ends this line.
        client.close();
      } else if (read_answer) {
        EXPECT_EQ(client.answer(), kIpcTaken);
      } else {
        client.close();
      }
      EXPECT_EQ(testing::next_taken(*server, 5s), message) << bytes.substr(0, 40);
    }
  }
}

// Clients that never finish their line hold up nobody: a good link is taken while they
// are all still connected, and each of them is still served once it finishes.
TEST_F(Channel, TakesALinkWhileOtherClientsHang) {
  // A deadline far beyond the test: whatever arrives did not wait for one.
  auto server = instance(IpcServerLimits{.read_deadline = 120s});
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawClient>> idle, half;
  for (int i = 0; i < 5; ++i) idle.push_back(std::make_unique<RawClient>(name()));
  for (int i = 0; i < 3; ++i) {
    half.push_back(std::make_unique<RawClient>(name()));
    ASSERT_TRUE(half.back()->write("{\"t\":\"route\",\"url\":\"half" + std::to_string(i)));
  }

  const IpcMessage good = route("https://good.example/");
  Status sent = send_to_running_instance(good);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(testing::next_taken(*server, 5s), good);

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(half[i]->write("\",\"shift\":false}\n"));
    EXPECT_EQ(half[i]->answer(), kIpcTaken) << i;
    EXPECT_EQ(testing::next_taken(*server, 5s), route("half" + std::to_string(i)));
  }
  for (auto& client : idle) EXPECT_EQ(client->answer(10ms), "<open>");
}

// Past the limit of connections being read, the oldest is cut off first.
TEST_F(Channel, DropsTheOldestClientBeyondTheLimit) {
  auto server = instance(IpcServerLimits{.read_deadline = 120s, .max_open = 3});
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawClient>(name()));
  EXPECT_EQ(idle[0]->answer(), "") << "the oldest is closed";
  for (int i = 1; i < 4; ++i) EXPECT_EQ(idle[i]->answer(10ms), "<open>") << i;

  const IpcMessage good = route("https://good.example/");
  ASSERT_TRUE(send_to_running_instance(good));
  EXPECT_EQ(testing::next_taken(*server, 5s), good);
  EXPECT_EQ(idle[1]->answer(), "") << "the next oldest made room for the good link";
}

// A valid message past the line limit is dropped like any other oversized input; one
// within it is taken.
TEST_F(Channel, RouteMessageBeyondTheLineLimitIsDropped) {
  // A megabyte takes seconds to cross on a busy machine: the deadlines here are for a hang.
  const IpcServerLimits limits{.read_deadline = 60s};
  const IpcClientLimits patient{20s, 60s, 60s};
  auto server = instance(limits);
  ASSERT_TRUE(server);
  const std::string head = "https://big.example/";
  const IpcMessage within = route(head + std::string(limits.max_line - 100 - head.size(), 'a'));
  const IpcMessage beyond = route(head + std::string(limits.max_line - head.size(), 'a'));
  ASSERT_LE(encode_ipc_message(within).size(), limits.max_line);
  ASSERT_GT(encode_ipc_message(beyond).size(), limits.max_line);

  EXPECT_FALSE(send_to_running_instance(beyond, patient));
  const IpcMessage good = route("https://good.example/");
  ASSERT_TRUE(send_to_running_instance(good, patient));
  EXPECT_EQ(testing::next_taken(*server, 20s), good);
  ASSERT_TRUE(send_to_running_instance(within, patient));
  EXPECT_EQ(testing::next_taken(*server, 20s), within);
}

TEST_F(Channel, TwoStartsAtTheSameMomentMakeOneInstanceAndDeliverBoth) {
  for (int round = 0; round < 10; ++round) {
    std::promise<void> go;
    std::shared_future<void> ready = go.get_future().share();
    // The start that becomes the instance serves, and reports what it was handed.
    auto start = [&](const char* url) -> std::optional<IpcMessage> {
      ready.wait();
      IpcMessage m = route(url);
      auto role = hand_over_or_claim(m);
      EXPECT_TRUE(role) << role.error();
      if (!role || !*role) return std::nullopt;
      auto server = serve(std::move(*role));
      auto got = testing::next_taken(*server, 10s);
      return got ? got : route("<nothing>");
    };
    auto a = std::async(std::launch::async, start, "a");
    auto b = std::async(std::launch::async, start, "b");
    go.set_value();
    auto got_a = a.get();
    auto got_b = b.get();
    ASSERT_NE(got_a.has_value(), got_b.has_value()) << "round " << round;
    EXPECT_EQ(got_a ? *got_a : *got_b, route(got_a ? "b" : "a")) << "round " << round;
  }
}

// An instance that ends with the start's line unanswered: the start claims the channel
// and routes its link itself.
TEST_F(Channel, StartBecomesTheInstanceWhenTheOldOneEndsBeforeAnswering) {
  auto old = create_instance_listener();
  ASSERT_TRUE(old) << old.error();
  std::thread ends([&] {
    std::this_thread::sleep_for(300ms);
    old->reset();
  });
  HandOverRetries retries;
  // Ended long before the answer's wait: the start sees the connection end.
  retries.limits = {500ms, 500ms, 10s};
  IpcMessage m = route("https://a.example/");
  auto role = hand_over_or_claim(m, retries);
  ends.join();
  ASSERT_TRUE(role) << role.error();
  EXPECT_TRUE(*role) << "this start holds the channel";
}

// An instance that has the whole message and keeps the connection open without answering
// may still route it: the start does not send it again, nor claim the channel, and says
// what became of it. Let go, the instance has the message once.
TEST_F(Channel, GivesUpSayingWhy) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> taken{0};
  auto server = testing::serve_channel({}, [&](const IpcMessage&) {
    ++taken;
    released.wait_for(20s);
  });
  ASSERT_TRUE(server);
  HandOverRetries retries{.attempts = 5, .pause = 10ms, .limits = kQuick};
  auto role = hand_over_or_claim(route("https://a.example/"), retries);
  release.set_value();
  ASSERT_FALSE(role);
  EXPECT_EQ(role.error(),
            "the running instance has it but did not answer within 500 ms; it may still act on it");
  EXPECT_TRUE(server->next(5s));
  EXPECT_EQ(server->next(500ms), std::nullopt) << "sent again";
  EXPECT_EQ(taken, 1);
}

#ifndef _WIN32
// A channel that cannot be made here (its folder is a file) will not be made by trying
// again: the start gives up at once, saying why once. Were it tried again, the hour's
// pause would hold the start far beyond the wait.
TEST_F(Channel, APlaceForTheChannelThatCannotBeMadeIsNotTriedAgain) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  dir_.write("state/linkward");
  HandOverRetries retries;
  retries.pause = std::chrono::hours(1);
  retries.give_up_after = std::chrono::hours(3);
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> said = done->get_future();
  std::thread([done, retries] {
    auto role = hand_over_or_claim(route("https://a.example/"), retries);
    done->set_value(role ? std::string("<claimed>") : role.error());
  }).detach();
  ASSERT_EQ(said.wait_for(60s), std::future_status::ready) << "tried again";
  EXPECT_EQ(said.get(), dir_.path("state/linkward") + " is not a folder");
}

// What the user is told of a link that did not reach the instance, or that the instance
// has and has not answered for: one line on Linux, true to what happened.
TEST(UndeliveredLink, SaysWhatBecameOfItInOneLine) {
  struct Case {
    bool unanswered;
    std::string line;
  };
  const Case cases[] = {
      {false, "Linkward: Linkward could not open this link: https://lost.example/x (why)\n"},
      {true, "Linkward: Linkward has not answered for this link: https://lost.example/x (why)\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    report_not_delivered(route("https://lost.example/x"), "why", c.unanswered);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
}
#endif

// A copy that comes while its first is still being made safe waits with it: answered
// before, its start would count a link delivered that an instance ending then would lose.
TEST_F(Channel, ACopyIsAnsweredOnlyOnceItsFirstIsSafe) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  auto server = testing::serve_channel({}, [&](const IpcMessage&) {
    entered.set_value();
    released.wait_for(20s);
  });
  ASSERT_TRUE(server);
  IpcMessage click = route("https://a.example/");
  click.id = new_message_id();
  const IpcClientLimits patient{5s, 5s, 20s};
  auto first = std::async(std::launch::async, [&] { return send_to_running_instance(click, patient); });
  ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
  auto again = std::async(std::launch::async, [&] { return send_to_running_instance(click, patient); });
  EXPECT_EQ(again.wait_for(500ms), std::future_status::timeout) << "answered before its first was safe";
  release.set_value();
  Status a = first.get(), b = again.get();
  EXPECT_TRUE(a) << a.error();
  EXPECT_TRUE(b) << b.error();
  EXPECT_TRUE(server->next(5s));
  EXPECT_EQ(server->next(200ms), std::nullopt) << "taken twice";
}

// However often a message comes, it is taken once, and every copy is answered; another
// click on the same link is a message of its own.
TEST_F(Channel, MessageSentAgainIsTakenOnce) {
  auto server = instance();
  ASSERT_TRUE(server);
  IpcMessage click = route("https://a.example/");
  click.id = new_message_id();
  IpcMessage again = route("https://a.example/");
  again.id = new_message_id();
  ASSERT_NE(click.id, again.id);
  for (const IpcMessage& m : {click, click, again, click}) ASSERT_TRUE(send_to_running_instance(m));
  std::vector<std::string> ids;
  while (auto m = server->next(200ms)) ids.push_back(m->id);
  EXPECT_EQ(ids, (std::vector<std::string>{click.id, again.id}));
}

#ifdef _WIN32
// What the start asks of the system, in order: whom it allows the foreground, and its
// writes into the channel.
std::mutex g_calls_mu;
std::vector<std::string> g_calls;
decltype(&WriteFile) g_write_file = nullptr;

void record(std::string call) {
  std::lock_guard lock(g_calls_mu);
  // One write or several: the message is on its way from the first.
  if (call == "write" && !g_calls.empty() && g_calls.back() == call) return;
  g_calls.push_back(std::move(call));
}

BOOL WINAPI recording_allow_set_foreground_window(DWORD pid) {
  record("allow " + std::to_string(pid));
  return TRUE;
}

BOOL WINAPI recording_write_file(HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED ov) {
  if (GetFileType(h) == FILE_TYPE_PIPE) record("write");
  return g_write_file(h, data, size, written, ov);
}

std::vector<std::string> take_calls() {
  std::lock_guard lock(g_calls_mu);
  return std::exchange(g_calls, {});
}

// The instance brings a window to the front for what a start hands over, which Windows
// allows it only when the start names its process: that one alone, never every process,
// and before the message goes, since the instance may act on it at once.
TEST_F(Channel, AStartLetsTheInstancesProcessAloneTakeTheForegroundBeforeItsMessageGoes) {
  void* real = testing::redirect_import(GetModuleHandleW(nullptr), "user32.dll", "AllowSetForegroundWindow",
                                        reinterpret_cast<void*>(&recording_allow_set_foreground_window));
  ASSERT_NE(real, nullptr) << "the start does not call AllowSetForegroundWindow";
  g_write_file = reinterpret_cast<decltype(&WriteFile)>(
      testing::redirect_import(GetModuleHandleW(nullptr), "kernel32.dll", "WriteFile",
                               reinterpret_cast<void*>(&recording_write_file)));
  ASSERT_NE(g_write_file, nullptr) << "the start does not call WriteFile";
  // The instance in a process of its own (this program, serving), so that its id is not
  // the start's.
  std::wstring line =
      platform::to_wide(platform::windows_command_line(platform::self_exe_path(), {"--serve-channel"}));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION instance{};
  ASSERT_TRUE(
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &instance));
  bool serving = false;
  for (auto until = std::chrono::steady_clock::now() + 20s;
       !serving && std::chrono::steady_clock::now() < until;) {
    serving = send_to_running_instance(IpcMessage::show(), kQuick).ok();
    if (!serving) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(serving) << "the instance did not start serving";
  take_calls();
  const IpcMessage cases[] = {IpcMessage::show(), route("https://a.example/")};
  for (const IpcMessage& m : cases) {
    SCOPED_TRACE(encode_ipc_message(m));
    ASSERT_TRUE(send_to_running_instance(m));
    EXPECT_EQ(take_calls(),
              (std::vector<std::string>{"allow " + std::to_string(instance.dwProcessId), "write"}));
  }
  TerminateProcess(instance.hProcess, 0);
  WaitForSingleObject(instance.hProcess, 10000);
  CloseHandle(instance.hThread);
  CloseHandle(instance.hProcess);
  // With no instance there is nobody to allow.
  EXPECT_FALSE(send_to_running_instance(IpcMessage::show(), kQuick));
  EXPECT_EQ(take_calls(), std::vector<std::string>{});
  testing::redirect_import(GetModuleHandleW(nullptr), "user32.dll", "AllowSetForegroundWindow", real);
  testing::redirect_import(GetModuleHandleW(nullptr), "kernel32.dll", "WriteFile",
                           reinterpret_cast<void*>(g_write_file));
}

// Several starts get in at once, before the instance has accepted any of them, and a
// start that finds every way in taken waits for the instance past its own deadline: a
// busy channel has a live instance behind it.
TEST_F(Channel, SeveralStartsGetInAtOnceAndABusyChannelIsWaitedFor) {
  auto listener = create_instance_listener();
  ASSERT_TRUE(listener) << listener.error();
  const std::wstring path = platform::to_wide(platform::pipe_path(name()));
  std::vector<HANDLE> in;
  for (;;) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
      break;
    }
    in.push_back(h);
    ASSERT_LE(in.size(), 64u) << "the channel never ran out of ways in";
  }
  EXPECT_GE(in.size(), 4u);
  auto waiting = std::async(std::launch::async, [&] { return platform::pipe_connect(name(), 100ms); });
  EXPECT_EQ(waiting.wait_for(1s), std::future_status::timeout) << "the busy channel was given up";
  auto first = platform::pipe_accept(**listener);
  ASSERT_TRUE(first) << first.error();
  auto got_in = waiting.get();
  EXPECT_TRUE(got_in) << got_in.error();
  for (HANDLE h : in) CloseHandle(h);
}

// Starts that all come at once, as a script or a mail full of links sends them, from
// several processes while the instance serves: every start delivers, and the instance
// takes each link once.
TEST_F(Channel, ABurstOfStartsDeliversEveryLinkOnce) {
  struct Burst {
    int processes;
    int starts_each;
    int rounds;
  };
  const Burst bursts[] = {{4, 50, 3}};
  auto server = instance();
  ASSERT_TRUE(server);
  for (const Burst& burst : bursts) {
    for (int round = 0; round < burst.rounds; ++round) {
      SCOPED_TRACE(std::to_string(burst.processes) + "x" + std::to_string(burst.starts_each) +
                   " starts, round " + std::to_string(round));
      auto prefix = [&](int p) {
        return "https://burst.example/" + std::to_string(round) + "/" + std::to_string(p) + "/";
      };
      // Suspended until every one is made, so that they start together.
      std::vector<PROCESS_INFORMATION> processes;
      for (int p = 0; p < burst.processes; ++p) {
        std::wstring line = platform::to_wide(platform::windows_command_line(
            platform::self_exe_path(), {"--hand-over", prefix(p), std::to_string(burst.starts_each)}));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // Not left at once: those made so far would stay suspended, and Wine with them.
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                            &si, &pi)) {
          ADD_FAILURE() << "a start could not be made: " << platform::last_error_text();
          break;
        }
        processes.push_back(pi);
      }
      for (const auto& pi : processes) ResumeThread(pi.hThread);
      DWORD failed = 0;
      for (const auto& pi : processes) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        failed += code;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
      }
      std::map<std::string, int> taken;
      // A copy sent again after a late answer comes after its first one.
      while (auto m = server->next(1s)) ++taken[m->url];
      int lost = 0, twice = 0;
      for (int p = 0; p < burst.processes; ++p) {
        for (int i = 0; i < burst.starts_each; ++i) {
          int times = taken[prefix(p) + std::to_string(i)];
          lost += times == 0;
          twice += times > 1;
        }
      }
      EXPECT_EQ(failed, 0u);
      EXPECT_EQ(lost, 0);
      EXPECT_EQ(twice, 0);
    }
  }
}
#endif

#ifndef _WIN32
// Runs body in a child process as another user; its exit status (-1 when it could not).
template <class Body>
int as_other_user(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OtherUser : public Channel {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  }
};

TEST_F(OtherUser, NeitherReachesNorImpersonatesTheInstance) {
  // Others may pass through the folder, and the socket is opened to everyone.
  ::chmod(dir_.str().c_str(), 0711);
  ::chmod(dir_.path("run").c_str(), 0711);
  auto listener = create_instance_listener();
  ASSERT_TRUE(listener) << listener.error();
  const std::string path = platform::pipe_path(name());
  ::chmod(path.c_str(), 0666);

  // That user's line waits in the channel until the server runs, which refuses it; and
  // that user's start will not write into a channel that is not its own.
  EXPECT_EQ(as_other_user([&] {
              int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
              sockaddr_un addr{};
              addr.sun_family = AF_UNIX;
              path.copy(addr.sun_path, sizeof addr.sun_path - 1);
              if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
              std::string line = encode_ipc_message(route("https://intruder.example/"));
              if (::write(fd, line.data(), line.size()) != ssize_t(line.size())) return 3;
              ::close(fd);
              return send_to_running_instance(route("https://other.example/"), kQuick) ? 4 : 0;
            }),
            0);
  auto server = serve(std::move(*listener));
  EXPECT_EQ(server->next(300ms), std::nullopt);
}

// The socket's owner is checked before anything is written, even where the server
// behind it would pass the check of its user.
TEST_F(OtherUser, SocketOfAnotherUserIsNeverWrittenTo) {
  auto server = instance();
  ASSERT_TRUE(server);
  ASSERT_EQ(::chown(platform::pipe_path(name()).c_str(), 65534, 65534), 0);
  Status sent = send_to_running_instance(route("https://a.example/"));
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("belongs to another user"), std::string::npos) << sent.error();
  EXPECT_EQ(server->next(300ms), std::nullopt);
}

// Without a private runtime folder the channel lives in a folder of the user's own, and
// what another user made in its place stops the claim, saying so, instead of the links.
TEST_F(OtherUser, HoldsOffNoStartWithTheChannelFolder) {
  const std::string state = dir_.path("state");
  const std::string folder = state + "/linkward";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* says;
  };
  auto owned_by_other = [](const std::string& p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); };
  const Case cases[] = {
      {"a folder of another user",
       [&] {
         ::mkdir(folder.c_str(), 0700);
         owned_by_other(folder);
       },
       "belongs to another user"},
      {"a folder open to everyone",
       [&] {
         ::mkdir(folder.c_str(), 0777);
         ::chmod(folder.c_str(), 0777);
       },
       "other users"},
      {"a link to a folder",
       [&] {
         ::mkdir(dir_.path("elsewhere").c_str(), 0700);
         ::symlink(dir_.path("elsewhere").c_str(), folder.c_str());
       },
       "symbolic link"},
      {"a file", [&] { ASSERT_TRUE(platform::write_file(folder, "", false)); }, "not a folder"},
      {"a state folder of another user", [&] { owned_by_other(state); }, "belongs to another user"},
      {"a state folder open to everyone", [&] { ::chmod(state.c_str(), 0777); }, "other users"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(state);
    std::filesystem::remove_all(dir_.path("elsewhere"));
    ::mkdir(state.c_str(), 0700);
    for (const char* runtime : {"", "unset", "open", "other"}) {
      // Each kind of unusable runtime folder leads to the state folder as well.
      std::string run = dir_.path(std::string("run-") + runtime);
      std::optional<std::string> value = run;
      if (std::string(runtime) == "unset") value = std::nullopt;
      if (std::string(runtime) == "") value = "";
      ::mkdir(run.c_str(), 0700);
      if (std::string(runtime) == "open") ::chmod(run.c_str(), 0777);
      if (std::string(runtime) == "other") owned_by_other(run);
      ScopedEnv env("XDG_RUNTIME_DIR", value);
      EXPECT_EQ(platform::pipe_path(name()), folder + "/" + name()) << runtime;
    }
    ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
    c.make();
    auto listener = create_instance_listener();
    ASSERT_FALSE(listener) << c.what;
    EXPECT_NE(listener.error().find(c.says), std::string::npos) << c.what << ": " << listener.error();
    EXPECT_FALSE(send_to_running_instance(IpcMessage::show())) << c.what;
  }
}
#endif

#ifndef _WIN32
class ChannelFolder : public Channel {};

// Made private by us when missing; reached through its descriptor when the socket's path
// is too long for an address.
TEST_F(ChannelFolder, IsMadePrivateAndWorksUnderADeepHome) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  const std::string deep = dir_.path(std::string(60, 'd') + "/" + std::string(60, 'e'));
  for (const std::string& state : {dir_.path("state"), deep}) {
    ScopedEnv state_home("XDG_STATE_HOME", state);
    auto listener = create_instance_listener();
    ASSERT_TRUE(listener) << listener.error();
    struct stat st {};
    ASSERT_EQ(::lstat((state + "/linkward").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    auto server = serve(std::move(*listener));
    const IpcMessage m = route("https://" + std::to_string(state.size()) + ".example/");
    Status sent = send_to_running_instance(m);
    ASSERT_TRUE(sent) << state.size() << ": " << sent.error();
    EXPECT_EQ(testing::next_taken(*server, 5s), m);
  }
}

TEST_F(ChannelFolder, NoFolderAtAllIsSaid) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv state_home("XDG_STATE_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto listener = create_instance_listener();
  ASSERT_FALSE(listener);
  EXPECT_NE(listener.error().find("no folder for the channel"), std::string::npos) << listener.error();
  EXPECT_FALSE(send_to_running_instance(IpcMessage::show()));
}
#endif

}  // namespace
}  // namespace lw

// A running instance for another process's test: serves the channel until it is ended.
int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--serve-channel") {
    auto server = lw::testing::serve_channel();
    if (!server) return 1;
    for (;;) server->next();
  }
  // Starts of a burst: its links, each handed over on a thread of its own; how many failed.
  if (argc == 4 && std::string(argv[1]) == "--hand-over") {
    std::vector<std::future<bool>> starts;
    for (int i = 0; i < std::atoi(argv[3]); ++i) {
      starts.push_back(std::async(std::launch::async, [url = argv[2] + std::to_string(i)] {
        auto role = lw::hand_over_or_claim(lw::IpcMessage::route(url, std::nullopt, false));
        if (!role) std::fprintf(stderr, "%s\n", role.error().c_str());
        return role && !*role;
      }));
    }
    int failed = 0;
    for (auto& start : starts) failed += start.get() ? 0 : 1;
    return failed;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
