#include "program/single_instance.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/report.h"
#include "program/source_app.h"
#include "platform/message.h"
#include "platform/source_detect.h"
#include "platform/startup.h"

namespace lw {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

IpcMessage start_message(const StartupOptions& options, const std::vector<std::string>& arguments) {
  if (!options.link) return IpcMessage::show();
  std::optional<SourceApp> source = detect_source_app();
  IpcMessage message = IpcMessage::route(*options.link, std::move(source), shift_held());
  message.id = new_message_id();
  // Only an id as new_message_id makes them: the switch is an argument anyone may give.
  for (const std::string& arg : arguments) {
    if (!arg.starts_with(kMessageIdSwitch)) continue;
    std::string_view id = std::string_view(arg).substr(kMessageIdSwitch.size());
    if (id.size() == message.id.size() &&
        id.find_first_not_of("0123456789abcdef") == std::string_view::npos) {
      message.id = id;
    }
  }
  return message;
}

namespace {

ReadSome reader_of(platform::PipeConn& conn) {
  return
      [&conn](std::span<char> buf, milliseconds wait) { return platform::pipe_read_some(conn, buf, wait); };
}

}  // namespace

Sent send_to_running_instance(const IpcMessage& message, const IpcClientLimits& limits) {
  auto conn = platform::pipe_connect(instance_pipe_name(), limits.connect);
  if (!conn) return {Error{conn.error()}};
  // Before the message goes: the instance brings its window or the picker to the front
  // for it, which Windows allows only a process that the foreground one names.
  if (std::optional<std::uint32_t> server = platform::pipe_server_process(**conn)) {
    platform::allow_foreground(*server);
  }
  if (Status s = platform::pipe_write_all(**conn, encode_ipc_message(message), limits.write); !s) {
    return {Error{"the running instance did not take the message: " + s.error()}};
  }
  auto answer = read_line(reader_of(**conn), kIpcTaken.size(), limits.answer);
  if (answer && !answer->timed_out && answer->line == kIpcTaken) return {};
  // The connection ended first: the instance is gone, and whatever it had with it.
  if (!answer || !answer->timed_out) {
    return {Error{"the running instance did not answer" + (answer ? std::string() : ": " + answer.error())}};
  }
  const auto waited = limits.answer.count();
  const std::string wait =
      waited % 1000 == 0 ? std::to_string(waited / 1000) + " s" : std::to_string(waited) + " ms";
  return {Error{"the running instance has it but did not answer within " + wait + "; it may still act on it"},
          true};
}

void report_not_delivered(const IpcMessage& message, const std::string& why, bool unanswered) {
  const bool link = message.type == IpcMessage::Type::kRoute;
  // Where the box is itself a line on the standard error stream, that line says it all.
  if (!platform::kMessageIsErrorLine) report_failure(link ? "deliver the link" : "show the main window", why);
  std::string text;
  if (unanswered) {
    text = link ? "Linkward has not answered for this link:\n\n" + message.url + "\n\n(" + why + ")"
                : "Linkward has not answered the request to show its window (" + why + ").";
  } else {
    text = link ? "Linkward could not open this link:\n\n" + message.url + "\n\n(" + why + ")"
                : "Linkward could not show its window (" + why + ").";
  }
  text += platform::kMessageCopyHint;
  std::promise<void> closed;
  Status shown = platform::show_message("Linkward", text, [&closed] { closed.set_value(); });
  if (!shown) {
    report_failure("show a message", shown.error());
    return;
  }
  // The box goes with the process: it stays until the user has read it.
  closed.get_future().wait();
}

Result<platform::PipeListener> create_instance_listener(bool* lasting) {
  return platform::pipe_listen_first(instance_pipe_name(), lasting);
}

Result<platform::PipeListener> hand_over_or_claim(const IpcMessage& message, const HandOverRetries& retries,
                                                  bool* unanswered) {
  const auto give_up = Clock::now() + retries.give_up_after;
  if (unanswered) *unanswered = false;
  for (int attempt = 0;; ++attempt) {
    Sent sent = send_to_running_instance(message, retries.limits);
    if (sent) return platform::PipeListener();
    if (sent.unanswered) {
      if (unanswered) *unanswered = true;
      return Error{sent.error()};
    }
    bool lasting = false;
    auto claimed = create_instance_listener(&lasting);
    if (claimed) return claimed;
    // Without a place for the channel, no instance can serve it either: the reason is the
    // place's alone.
    if (lasting) return Error{claimed.error()};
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
  std::shared_ptr<LinkJournal> journal;

  std::mutex accepting;  // one thread waits for the next client at a time
  int accept_failures = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::condition_variable made_safe;  // an id left `unsafe`
  // With the Shift key's answer still to come for a start that left the key to us.
  struct Taken {
    IpcMessage message;
    std::function<bool()> shift;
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
  // Ids of the messages taken lately, and when; their starts may send them again.
  std::map<std::string, Clock::time_point> taken_ids;
  std::deque<std::string> taken_order;
  // Taken but in no journal yet, or none at all: their starts, and starts that send them
  // again, are answered once they are journalled or routed.
  std::set<std::string> unsafe;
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

// How long, and how many, ids are remembered: far beyond any start's waits.
constexpr auto kIdsKept = std::chrono::minutes(10);
constexpr std::size_t kMostIdsKept = 1 << 14;

// Under the lock. Whether the id is new, remembering it.
bool first_taken(Shared& s, const std::string& id) {
  const auto now = Clock::now();
  while (!s.taken_order.empty()) {
    auto oldest = s.taken_ids.find(s.taken_order.front());
    if (s.taken_order.size() < kMostIdsKept && now - oldest->second < kIdsKept) break;
    s.taken_ids.erase(oldest);
    s.taken_order.pop_front();
  }
  if (!s.taken_ids.emplace(id, now).second) return false;
  s.taken_order.push_back(id);
  return true;
}

// Queues the message unless its id was taken already; it is safe once journalled or,
// failing that, once routed. The router is not woken here: see serve().
void take(Shared& s, IpcMessage message) {
  const bool route = message.type == IpcMessage::Type::kRoute;
  if (route) {
    std::lock_guard lock(s.mutex);
    if (!first_taken(s, message.id)) return;
    s.unsafe.insert(message.id);
  }
  // Asked first, so that the display answers while the message is made safe and answered.
  std::function<bool()> shift;
  if (message.shift_display) shift = platform::ask_shift_key_down(*message.shift_display);
  if (s.before_take) s.before_take(message);
  const bool kept = route && s.journal && s.journal->add(message).ok();
  std::lock_guard lock(s.mutex);
  if (kept && s.unsafe.erase(message.id) > 0) s.made_safe.notify_all();
  s.taken.push_back({std::move(message), std::move(shift)});
}

void wait_until_safe(Shared& s, const std::string& id) {
  std::unique_lock lock(s.mutex);
  if (!s.unsafe.contains(id)) return;
  // Routed is safe too.
  s.changed.notify_all();
  // A server that stops routes what it took before its process ends.
  s.made_safe.wait(lock, [&] { return !s.unsafe.contains(id) || s.stopping; });
}

// Whether the thread serves another client; it ends when enough others wait already.
bool rejoin(Shared& s, std::uint64_t id) {
  std::lock_guard lock(s.mutex);
  s.open.erase(id);
  if (s.stopping || s.waiting >= kSpareThreads) return false;
  ++s.waiting;
  return true;
}

// Until the client has closed its end, or the time is up: whether it was closed (or
// failed). A named pipe's server that closes first can take the unread answer with it.
bool wait_for_close(platform::PipeConn& conn, Clock::time_point until) {
  char buf[256];
  for (;;) {
    auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    auto got = platform::pipe_read_some(conn, buf, left);
    if (!got || (!got->timed_out && got->bytes == 0)) return true;
  }
}

// How long the router is held back for a start that has its answer to end: a start reads
// it and ends at once, and the launch the router makes next would compete with that.
constexpr milliseconds kStartEnding{20};

void serve(Shared& s, platform::PipeConn& conn, std::uint64_t id) {
  auto read = read_line(reader_of(conn), s.limits.max_line, s.limits.read_deadline);
  read_done(s, id);
  if (!read || read->timed_out) return;
  auto message = decode_ipc_message(read->line);
  if (!message) return;
  // A start of an older build sends none; the journal needs one all the same.
  if (message->type == IpcMessage::Type::kRoute && message->id.empty()) message->id = new_message_id();
  const std::string message_id = message->id;
  // Taken again, it is answered as it was the first time, and only its first copy's
  // Shift key counts.
  take(s, std::move(*message));
  if (!message_id.empty()) wait_until_safe(s, message_id);
  // The message is taken whether or not the client is still there to read this.
  bool answered = platform::pipe_write_all(conn, kIpcTaken, s.limits.answer_deadline).ok();
  const auto answered_at = Clock::now();
  // Only now, and once the start has ended (within a bound): the router, woken, launches
  // at once, and a launch is work enough to hold back the answer and the start's end that
  // it would otherwise compete with. It waits for the Shift key itself, which the display
  // has most likely told by then.
  const bool closed = answered && wait_for_close(conn, answered_at + kStartEnding);
  s.changed.notify_all();
  if (answered && !closed) (void)wait_for_close(conn, answered_at + s.limits.answer_deadline);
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
                                                    TakeHook before_take,
                                                    std::shared_ptr<LinkJournal> journal,
                                                    const std::vector<IpcMessage>& pending) {
  auto shared = std::make_shared<Shared>();
  shared->listener = std::move(listener);
  shared->limits = limits;
  shared->before_take = std::move(before_take);
  shared->journal = std::move(journal);
  for (const IpcMessage& m : pending) (void)first_taken(*shared, m.id);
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
    s.made_safe.notify_all();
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
  if (taken.shift) {
    taken.message.shift = taken.shift();
    taken.message.shift_display.reset();
  }
  return std::move(taken.message);
}

void IpcServer::routed(const IpcMessage& message) {
  if (message.type != IpcMessage::Type::kRoute) return;
  Shared& s = *shared_;
  // Leaves the journal first: the start that is answered next has its link opened.
  if (s.journal) s.journal->done(message.id);
  std::lock_guard lock(s.mutex);
  if (s.unsafe.erase(message.id) > 0) s.made_safe.notify_all();
}

void IpcServer::waits(const IpcMessage& message) {
  if (message.type != IpcMessage::Type::kRoute) return;
  Shared& s = *shared_;
  std::lock_guard lock(s.mutex);
  if (s.unsafe.erase(message.id) > 0) s.made_safe.notify_all();
}

std::optional<IpcMessage> IpcServer::next() {
  for (;;) {
    if (auto m = next(std::chrono::hours(24))) return m;
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return std::nullopt;
  }
}

}  // namespace lw
