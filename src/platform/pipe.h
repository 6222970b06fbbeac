// The per-user channel between a start of the program and its running instance: a named
// pipe on Windows, a Unix domain socket in a folder of the user's own elsewhere. Only the
// same user can reach the instance; the client checks the server's user before writing
// and the server checks each client's.
//
// The platform gives the primitives only: claim, accept, connect, read what is there,
// write, interrupt. Lines, answers and their limits are the program's. Every wait has a
// limit; a connection may be used by one thread and interrupted from any other.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lw::platform {

struct PipeServer;
struct PipeConn;
struct PipeServerClose {
  void operator()(PipeServer* p) const;
};
struct PipeConnClose {
  void operator()(PipeConn* p) const;
};
// The instance's end: whoever holds it is the running instance.
using PipeListener = std::unique_ptr<PipeServer, PipeServerClose>;
using PipeConnection = std::unique_ptr<PipeConn, PipeConnClose>;

// Where the channel of this name lives ("\\.\pipe\<name>", or the socket's path); empty
// when there is no folder for it (no runtime folder, state folder or home).
std::string pipe_path(const std::string& name);

// Claims the channel as its first and only server; fails, saying why, when another
// process holds it or it cannot be made (Linux: also when its folder is not private to
// this user). The claim lasts as long as the listener. With `lasting`, it is set when the
// failure is the place's, which trying again soon does not change (Linux: no folder for
// the channel, or one that is not this user's own), and cleared otherwise.
Result<PipeListener> pipe_listen_first(const std::string& name, bool* lasting = nullptr);

// Waits for the next client of this user; an error for a failed wait, a client of
// another user, or a listener that stopped accepting. The listener keeps accepting
// afterwards unless stopped.
Result<PipeConnection> pipe_accept(PipeServer& listener);

// Makes the waiting pipe_accept, and every later one, fail. Any thread.
void pipe_stop_accepting(PipeServer& listener);

// Opens the running instance's channel, waiting at most `deadline` while it is busy (a
// named pipe whose instance keeps freeing ways in is waited for longer, within a bound),
// and checks that it belongs to this user and is served by this user; an error naming
// what failed ("no running instance" when nobody serves the channel).
Result<PipeConnection> pipe_connect(const std::string& name, std::chrono::milliseconds deadline);

// The id of the process that serves the connection's other end, as the system tells it;
// nullopt when it does not.
std::optional<std::uint32_t> pipe_server_process(PipeConn& conn);

// What one wait for bytes brought.
struct PipeRead {
  // Taken into the buffer; 0 when the other end has closed.
  std::size_t bytes = 0;
  // Nothing came before the wait ran out, which on some systems is counted in ticks and
  // may end a little early: the caller's own clock says whether its time is up.
  bool timed_out = false;
};

// Waits at most `wait` for bytes and takes what has come, up to buf.size(). An error for
// an interrupted connection or a failed read.
Result<PipeRead> pipe_read_some(PipeConn& conn, std::span<char> buf, std::chrono::milliseconds wait);

// Writes all of bytes within `deadline`; an error when the other end is gone, the
// connection was interrupted or the time ran out.
Status pipe_write_all(PipeConn& conn, std::string_view bytes, std::chrono::milliseconds deadline);

// Ends every wait on the connection, now and later: reads and writes fail. Any thread,
// as long as the connection exists.
void pipe_interrupt(PipeConn& conn);

}  // namespace lw::platform
