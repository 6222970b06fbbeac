// The instance channel for real: the platform's pipe or socket, a server on a thread,
// clients as later starts would be.
#include "program/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "platform/process.h"
#include "support/test_util.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

// A client that connects and then neither writes nor closes until it is destroyed.
class SilentClient {
 public:
  explicit SilentClient(const std::string& name, std::string_view partial = {}) {
    std::string path = platform::pipe_path(name);
#ifdef _WIN32
    std::wstring wpath(path.begin(), path.end());
    handle_ = CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          0, nullptr);
    DWORD n = 0;
    if (!partial.empty()) WriteFile(handle_, partial.data(), DWORD(partial.size()), &n, nullptr);
#else
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (!partial.empty()) (void)!::write(fd_, partial.data(), partial.size());
#endif
  }
  ~SilentClient() {
#ifdef _WIN32
    CloseHandle(handle_);
#else
    ::close(fd_);
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

// A user of our own per test, so that tests never meet each other's (or a real) instance.
class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::get_env("USERNAME");
    static int counter = 0;
    user_ = "lwtest" + std::to_string(platform::current_process_id()) + "x" +
            std::to_string(++counter);
    platform::set_env("USERNAME", user_);
  }
  void TearDown() override { platform::set_env("USERNAME", saved_); }

  std::string name() const { return instance_pipe_name(); }

  std::optional<std::string> saved_;
  std::string user_;
};

// Serves the listener on a thread of its own, keeping what it dispatched.
class Server {
 public:
  Server(platform::PipeListener listener, IpcServerLimits limits)
      : listener_(std::move(listener)), thread_([this, limits] {
          while (!stop_) {
            serve_one_client(*listener_, [this](IpcMessage m) {
              std::lock_guard lock(mutex_);
              got_.push_back(std::move(m));
              changed_.notify_all();
            }, limits);
          }
        }) {}
  ~Server() {
    stop_ = true;
    send_to_running_instance(IpcMessage::show());  // wakes the accept
    thread_.join();
  }
  // Waits until n messages have come, or a few seconds have passed.
  std::vector<IpcMessage> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  platform::PipeListener listener_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<IpcMessage> got_;
  std::thread thread_;
};

IpcMessage route(std::string url) { return IpcMessage::route(std::move(url), std::nullopt, false); }

TEST_F(Channel, NoInstanceMeansNoDelivery) {
  EXPECT_FALSE(send_to_running_instance(IpcMessage::show()));
}

TEST_F(Channel, OnlyOneClaimAtATimeAndAGoneInstanceFreesTheName) {
  auto first = create_instance_listener();
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(create_instance_listener());
  first->reset();
  EXPECT_TRUE(create_instance_listener());
}

TEST_F(Channel, LineWaitsUntilTheServerComes) {
  auto listener = create_instance_listener();
  ASSERT_TRUE(listener) << listener.error();
  const IpcMessage sent = IpcMessage::route("https://a.example/", SourceApp{"e.exe", "C:\\e.exe", "E"}, true);
  ASSERT_TRUE(send_to_running_instance(sent));
  IpcMessage got;
  EXPECT_EQ(serve_one_client(**listener, [&](IpcMessage m) { got = std::move(m); }),
            ServeOutcome::dispatched);
  EXPECT_EQ(got, sent);
}

TEST_F(Channel, DropsEveryMalformedInputAndRoutesTheNext) {
  auto listener = create_instance_listener();
  ASSERT_TRUE(listener) << listener.error();
  Server server(std::move(*listener), IpcServerLimits{300ms, 64 * 1024});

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
      std::string(100 * 1024, 'x'),  // past the size limit, no line feed
  };
  std::vector<IpcMessage> expected;
  int n = 0;
  for (const auto& bytes : bad) {
    // The server may cut off an oversized line before all of it is written.
    bool sent = platform::pipe_send(name(), bytes);
    if (bytes.size() < 1024) {
      EXPECT_TRUE(sent) << bytes;
    }
    expected.push_back(route("https://ok.example/" + std::to_string(n++)));
    ASSERT_TRUE(send_to_running_instance(expected.back()));
  }
  {
    // Clients that never finish their line are cut off at the deadline.
    SilentClient silent(name());
    SilentClient partial(name(), "{\"t\":\"sh");
    expected.push_back(route("https://after-silent.example/"));
    ASSERT_TRUE(send_to_running_instance(expected.back()));
    EXPECT_EQ(server.wait_for(expected.size()), expected);
  }
}

TEST_F(Channel, AcceptsLineEndingsAndLongLines) {
  auto listener = create_instance_listener();
  ASSERT_TRUE(listener) << listener.error();
  Server server(std::move(*listener), IpcServerLimits{});
  const std::string long_url = "https://long.example/" + std::string(20000, 'a');
  const std::pair<std::string, IpcMessage> cases[] = {
      {"{\"t\":\"route\",\"url\":\"crlf\",\"shift\":false}\r\n", route("crlf")},
      {"  {\"t\":\"route\",\"url\":\"no-lf\",\"shift\":false}  ", route("no-lf")},
      {"{\"t\":\"route\",\"url\":\"first\",\"shift\":false}\n{\"t\":\"show\"}\n", route("first")},
      {encode_ipc_message(route(long_url)), route(long_url)},
      {"{\"t\":\"show\",\"url\":7}\n", IpcMessage::show()},
  };
  std::vector<IpcMessage> expected;
  for (const auto& [bytes, message] : cases) {
    EXPECT_TRUE(platform::pipe_send(name(), bytes));
    expected.push_back(message);
  }
  EXPECT_EQ(server.wait_for(expected.size()), expected);
}

// What a start does before it would build the application: hand over, else claim the
// channel, else retry the hand-over.
std::optional<platform::PipeListener> start(const IpcMessage& m) {
  if (send_to_running_instance(m)) return std::nullopt;
  if (auto listener = create_instance_listener()) return std::move(*listener);
  EXPECT_TRUE(retry_hand_over(m));
  return std::nullopt;
}

TEST_F(Channel, TwoStartsAtTheSameMomentMakeOneInstanceAndDeliverBoth) {
  for (int round = 0; round < 10; ++round) {
    std::promise<void> go;
    std::shared_future<void> ready = go.get_future().share();
    auto a = std::async(std::launch::async, [&] { ready.wait(); return start(route("a")); });
    auto b = std::async(std::launch::async, [&] { ready.wait(); return start(route("b")); });
    go.set_value();
    auto la = a.get();
    auto lb = b.get();
    ASSERT_NE(la.has_value(), lb.has_value()) << "round " << round;
    auto& winner = la ? *la : *lb;
    IpcMessage got;
    ASSERT_EQ(serve_one_client(*winner, [&](IpcMessage m) { got = std::move(m); }),
              ServeOutcome::dispatched);
    EXPECT_EQ(got, route(la ? "b" : "a"));
  }
}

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

TEST_F(Channel, OtherUsersNeitherReachNorImpersonateTheInstance) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  lw::testing::TempDir dir;
  ::chmod(dir.str().c_str(), 0777);
  lw::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.str());
  auto listener = create_instance_listener();
  ASSERT_TRUE(listener) << listener.error();
  const std::string path = platform::pipe_path(name());
  ::chmod(path.c_str(), 0666);

  // Even with the socket opened to everyone, another user's line is refused by the server,
  // and that user's client will not write into a socket it does not own.
  EXPECT_EQ(as_other_user([&] {
              int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
              sockaddr_un addr{};
              addr.sun_family = AF_UNIX;
              path.copy(addr.sun_path, sizeof addr.sun_path - 1);
              if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
              std::string line = encode_ipc_message(route("https://intruder.example/"));
              if (::write(fd, line.data(), line.size()) != ssize_t(line.size())) return 3;
              ::close(fd);
              return send_to_running_instance(route("https://other.example/")) ? 4 : 0;
            }),
            0);
  EXPECT_EQ(serve_one_client(**listener, [](IpcMessage) { ADD_FAILURE() << "dispatched"; }),
            ServeOutcome::failed);
}
#endif

}  // namespace
}  // namespace lw
