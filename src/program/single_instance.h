// One running instance per user: a start hands its message to the instance and ends, or
// becomes the instance by claiming the channel first, then serves the later starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program/command_line.h"
#include "program/ipc.h"
#include "program/link_journal.h"
#include "platform/pipe.h"

namespace lw {

// This start's message for the running instance: its link with the link's source and
// the Shift key as they are now, or, without a link, a request to show the main window.
// The link's id is the one passed on among the arguments (see kMessageIdSwitch), else a
// new one.
IpcMessage start_message(const StartupOptions& options, const std::vector<std::string>& arguments = {});

// How Linux's front program, becoming the whole program after its hand-over failed, passes
// on the id its link was sent with: an instance that took the link and ended before
// answering may have journalled it under that id, and the next instance then opens it once.
inline constexpr std::string_view kMessageIdSwitch = "--message-id=";

// How long a start waits for each step of a hand-over.
struct IpcClientLimits {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds write{2000};
  // For the answer, for as long as the instance keeps the connection open: an instance
  // that is slow to answer (a machine swapping, or one stopped and resumed) has the whole
  // message, and another copy could open the link twice.
  std::chrono::milliseconds answer{30000};
};

// What became of a message written to the running instance.
struct Sent {
  Status status;
  // Failed, with the instance holding the whole message and its connection still open
  // when the answer's wait ran out: it may yet open the link, so the message must not be
  // sent again.
  bool unanswered = false;

  bool ok() const { return status.ok(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return status.error(); }
  operator Status() const { return status; }
};

// Writes the message's line into the running instance's channel and waits for the
// instance to answer that the message is safe; an error saying why not.
Sent send_to_running_instance(const IpcMessage& message, const IpcClientLimits& limits = {});

// A start's exit status when its message reached nobody, or may not have.
inline constexpr int kNotDeliveredStatus = 1;

// Tells the user, in a message box naming the link so that it can be copied, and on the
// standard error stream where that box is not its own line there, that this start's
// message reached nobody, or (unanswered) that the running instance has it and has not
// answered, and why; returns once the box is closed.
void report_not_delivered(const IpcMessage& message, const std::string& why, bool unanswered = false);

// Claims the channel as the running instance; an error when another process holds it or
// the channel cannot be made (`lasting` as for pipe_listen_first).
Result<platform::PipeListener> create_instance_listener(bool* lasting = nullptr);

struct HandOverRetries {
  int attempts = 30;
  std::chrono::milliseconds pause{100};
  // A hanging instance costs each attempt its waits; the rounds stop here all the same.
  std::chrono::milliseconds give_up_after{15000};
  IpcClientLimits limits;
};

// What a start does before anything else: hand its message to the running instance;
// failing that, claim the channel; failing both (an instance that is starting or
// ending), try both again, `pause` apart, until one succeeds. An instance that has the
// whole message and does not answer in time is not sent it again, nor is the channel
// claimed from it (`unanswered` is set then), and a channel that cannot be made here at
// all is not tried again. The listener when this start is to become the running
// instance, null when its message was taken; an error saying why neither happened.
Result<platform::PipeListener> hand_over_or_claim(const IpcMessage& message,
                                                  const HandOverRetries& retries = {},
                                                  bool* unanswered = nullptr);

// What one client may cost the server, so that a client that never writes, never stops
// writing or never reads its answer cannot hold up the links behind it.
struct IpcServerLimits {
  std::chrono::milliseconds read_deadline{3000};
  std::size_t max_line = 1 << 20;
  // For the answer's write, and then for the client to close its end.
  std::chrono::milliseconds answer_deadline{1000};
  // Connections still being read at once; one more drops the oldest of them.
  std::size_t max_open = 16;
};

// Serves the channel on threads of its own, each client on a thread of its own, so that
// one that never finishes holds up nobody else. Messages that decode wait, in the order
// they were taken, for next(); the rest are dropped in silence. A route message is
// answered once it is safe: added to the journal, or, when it cannot be, once routed();
// a message whose id was taken already is answered without being taken again, once its
// first copy is safe. The Shift key a start left to the instance is asked of its display
// as the message is taken, and next() waits for the answer within the display's deadline.
class IpcServer {
 public:
  // Called on the client's thread with each message that decoded, just before the
  // message is queued for next() and then answered; while it runs, that client has
  // neither. Tests hold it there.
  using TakeHook = std::function<void(const IpcMessage&)>;

  // An error when not even its first thread can be started.
  // The ids of the journal's entries still pending count as taken.
  static Result<std::unique_ptr<IpcServer>> start(platform::PipeListener listener,
                                                  IpcServerLimits limits = {}, TakeHook before_take = {},
                                                  std::shared_ptr<LinkJournal> journal = nullptr,
                                                  const std::vector<IpcMessage>& pending = {});
  // Stops accepting, cuts off the clients still being read, waits for the answers to the
  // others and for its threads, and closes the channel. From then on next() hands out what
  // was taken and after that returns nothing at once. Later calls do nothing.
  void close();
  // Closes it.
  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  // The oldest message taken and not yet handed out, waiting at most `wait` for one.
  std::optional<IpcMessage> next(std::chrono::milliseconds wait);
  // The same, waiting as long as it takes; nothing once closed and every message taken
  // was handed out.
  std::optional<IpcMessage> next();
  // The message handed out by next() was routed: it leaves the journal, and a start
  // waiting for it is answered.
  void routed(const IpcMessage& message);
  // The message handed out by next() waits in the picker: a start waiting for it is
  // answered, and it stays in the journal until the picker is done with it.
  void waits(const IpcMessage& message);

  struct Shared;

 private:
  explicit IpcServer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace lw
