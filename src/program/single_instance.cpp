#include "program/single_instance.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "program/source_app.h"
#include "platform/source_detect.h"
#include "platform/startup.h"

namespace lw {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

IpcMessage start_message(const StartupOptions& options) {
  if (!options.link) return IpcMessage::show();
  std::optional<SourceApp> source = detect_source_app();
  return IpcMessage::route(*options.link, std::move(source), shift_held());
}

namespace {

ReadSome reader_of(platform::PipeConn& conn) {
  return
      [&conn](std::span<char> buf, milliseconds wait) { return platform::pipe_read_some(conn, buf, wait); };
}

}  // namespace

Status send_to_running_instance(const IpcMessage& message, const IpcClientLimits& limits) {
  auto conn = platform::pipe_connect(instance_pipe_name(), limits.connect);
  if (!conn) return Error{conn.error()};
  // Before the message goes: the instance brings its window or the picker to the front
  // for it, which Windows allows only a process that the foreground one names.
  if (std::optional<std::uint32_t> server = platform::pipe_server_process(**conn)) {
    platform::allow_foreground(*server);
  }
  if (Status s = platform::pipe_write_all(**conn, encode_ipc_message(message), limits.write); !s) {
    return Error{"the running instance did not take the message: " + s.error()};
  }
  auto answer = read_line(reader_of(**conn), kIpcTaken.size(), limits.answer);
  if (!answer || *answer != kIpcTaken) {
    return Error{"the running instance did not answer" + (answer ? std::string() : ": " + answer.error())};
  }
  return {};
}

Result<platform::PipeListener> create_instance_listener() {
  return platform::pipe_listen_first(instance_pipe_name());
}

Result<platform::PipeListener> hand_over_or_claim(const IpcMessage& message, const HandOverRetries& retries) {
  const auto give_up = Clock::now() + retries.give_up_after;
  for (int attempt = 0;; ++attempt) {
    Status sent = send_to_running_instance(message, retries.limits);
    if (sent) return platform::PipeListener();
    auto claimed = create_instance_listener();
    if (claimed) return claimed;
    if (attempt >= retries.attempts || Clock::now() + retries.pause >= give_up) {
      return Error{sent.error() + "; nor can this start serve the channel: " + claimed.error()};
    }
    std::this_thread::sleep_for(retries.pause);
  }
}

// What the server's threads share. Each thread in turn waits for the next client; the one
// that gets one makes sure another waits, then serves its client.
struct IpcServer::Shared {
  platform::PipeListener listener;
  IpcServerLimits limits;
  TakeHook before_take;

  std::mutex accepting;  // one thread waits for the next client at a time
  int accept_failures = 0;

  std::mutex mutex;
  std::condition_variable changed;
  // With the Shift state still to be read for a start that left it to us.
  struct Taken {
    IpcMessage message;
    std::shared_future<bool> shift;
  };
  std::deque<Taken> taken;
  bool stopping = false;
  bool closed = false;  // stopped, with every thread ended: nothing more is taken
  int threads = 0;
  int waiting = 0;  // threads ready to accept
  struct Open {
    platform::PipeConn* conn;
    bool reading;
  };
  std::map<std::uint64_t, Open> open;  // by arrival
  std::uint64_t arrivals = 0;
};

namespace {

using Shared = IpcServer::Shared;

// Threads beyond these that wait for a client end once they have served one.
constexpr int kSpareThreads = 2;

void serve_clients(std::shared_ptr<Shared> s);

// Under the lock.
bool add_thread(const std::shared_ptr<Shared>& s) {
  try {
    std::thread(serve_clients, s).detach();
  } catch (const std::system_error&) {
    return false;
  }
  ++s->threads;
  ++s->waiting;
  return true;
}

// Counts the connection as open; beyond the limit the oldest one still being read is cut
// off, so that clients that never finish cannot pile up.
std::uint64_t admit(const std::shared_ptr<Shared>& s, platform::PipeConn& conn) {
  std::lock_guard lock(s->mutex);
  --s->waiting;
  // When nobody else waits, the channel would take no client until this one is served.
  if (s->waiting == 0 && !s->stopping) (void)add_thread(s);
  std::size_t reading = 0;
  for (const auto& [id, o] : s->open) reading += o.reading ? 1 : 0;
  if (reading >= s->limits.max_open) {
    for (auto& [id, o] : s->open) {
      if (!o.reading) continue;
      platform::pipe_interrupt(*o.conn);
      o.reading = false;
      break;
    }
  }
  if (s->stopping) platform::pipe_interrupt(conn);
  std::uint64_t id = ++s->arrivals;
  s->open[id] = {&conn, true};
  return id;
}

void read_done(Shared& s, std::uint64_t id) {
  std::lock_guard lock(s.mutex);
  s.open[id].reading = false;
}

void take(Shared& s, IpcMessage message, std::shared_future<bool> shift) {
  if (s.before_take) s.before_take(message);
  std::lock_guard lock(s.mutex);
  s.taken.push_back({std::move(message), std::move(shift)});
  s.changed.notify_all();
}

// Whether the thread serves another client; it ends when enough others wait already.
bool rejoin(Shared& s, std::uint64_t id) {
  std::lock_guard lock(s.mutex);
  s.open.erase(id);
  if (s.stopping || s.waiting >= kSpareThreads) return false;
  ++s.waiting;
  return true;
}

// Until the client has closed its end: a named pipe's server that closes first can take
// the unread answer with it.
void wait_for_close(platform::PipeConn& conn, milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  char buf[256];
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    auto got = platform::pipe_read_some(conn, buf, left);
    if (!got || *got == 0) return;
  }
}

void serve(Shared& s, platform::PipeConn& conn, std::uint64_t id) {
  auto line = read_line(reader_of(conn), s.limits.max_line, s.limits.read_deadline);
  read_done(s, id);
  if (!line) return;
  auto message = decode_ipc_message(*line);
  if (!message) return;
  std::optional<std::string> display = message->shift_display;
  std::promise<bool> shift;
  take(s, std::move(*message), display ? shift.get_future().share() : std::shared_future<bool>());
  // Answered only once queued: a start that has its answer ends, counting its link
  // delivered. The message is taken whether or not the client is still there to read this.
  bool answered = platform::pipe_write_all(conn, kIpcTaken, s.limits.answer_deadline).ok();
  // Read at once, yet after the answer: the start need not wait for the X server.
  if (display) shift.set_value(platform::shift_key_down(*display));
  if (answered) wait_for_close(conn, s.limits.answer_deadline);
}

// Admitted while still the one accepting, so that arrivals are numbered in the order the
// clients came.
Result<platform::PipeConnection> accept_next(const std::shared_ptr<Shared>& s, std::uint64_t& id) {
  std::lock_guard lock(s->accepting);
  auto conn = platform::pipe_accept(*s->listener);
  if (conn) {
    s->accept_failures = 0;
    id = admit(s, **conn);
    return conn;
  }
  // A channel that keeps failing must not turn this thread into a busy loop.
  if (++s->accept_failures >= 3) std::this_thread::sleep_for(milliseconds(200));
  return conn;
}

bool stopping(Shared& s) {
  std::lock_guard lock(s.mutex);
  return s.stopping;
}

void serve_clients(std::shared_ptr<Shared> s) {
  for (;;) {
    std::uint64_t id = 0;
    auto conn = accept_next(s, id);
    if (stopping(*s)) {
      if (conn) (void)rejoin(*s, id);
      break;
    }
    if (!conn) continue;
    serve(*s, **conn, id);
    if (!rejoin(*s, id)) break;
  }
  std::lock_guard lock(s->mutex);
  --s->threads;
  s->changed.notify_all();
}

}  // namespace

Result<std::unique_ptr<IpcServer>> IpcServer::start(platform::PipeListener listener, IpcServerLimits limits,
                                                    TakeHook before_take) {
  auto shared = std::make_shared<Shared>();
  shared->listener = std::move(listener);
  shared->limits = limits;
  shared->before_take = std::move(before_take);
  {
    // All made now: while the desktop shell loads, no thread can be made.
    std::lock_guard lock(shared->mutex);
    for (int i = 0; i < kSpareThreads; ++i) {
      if (!add_thread(shared) && i == 0) return Error{"no thread could be made"};
    }
  }
  return std::unique_ptr<IpcServer>(new IpcServer(std::move(shared)));
}

IpcServer::~IpcServer() { close(); }

void IpcServer::close() {
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    if (s.closed) return;
    s.stopping = true;
    // A client whose message was taken gets its answer: without it, it would send again.
    for (auto& [id, o] : s.open) {
      if (o.reading) platform::pipe_interrupt(*o.conn);
    }
  }
  platform::pipe_stop_accepting(*s.listener);
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.threads == 0; });
  s.listener.reset();
  s.closed = true;
  s.changed.notify_all();
}

std::optional<IpcMessage> IpcServer::next(milliseconds wait) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.changed.wait_for(lock, wait, [&] { return !s.taken.empty() || s.closed; });
  if (s.taken.empty()) return std::nullopt;
  Shared::Taken taken = std::move(s.taken.front());
  s.taken.pop_front();
  lock.unlock();
  if (taken.shift.valid()) {
    taken.message.shift = taken.shift.get();
    taken.message.shift_display.reset();
  }
  return std::move(taken.message);
}

std::optional<IpcMessage> IpcServer::next() {
  for (;;) {
    if (auto m = next(std::chrono::hours(24))) return m;
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return std::nullopt;
  }
}

}  // namespace lw
