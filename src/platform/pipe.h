// The per-user channel between a start of the program and its running instance: a named
// pipe on Windows, a Unix domain socket in the user's runtime folder elsewhere. Only the
// same user can reach the instance; the client checks the server's user before writing
// and the server checks each client's.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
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

// Where the channel of this name lives ("\\.\pipe\<name>", or the socket's path).
std::string pipe_path(const std::string& name);

// Claims the channel as its first and only server; fails when another process holds it
// or it cannot be made. The claim lasts as long as the listener.
Result<PipeListener> pipe_listen_first(const std::string& name);

// Opens the running instance's channel (waiting while it is busy), checks that its
// server runs as this user, and writes all of bytes. No server, another user's server,
// or a failed write give false; the caller never waits for the server to read.
bool pipe_send(const std::string& name, std::string_view bytes);

// Waits for the next client of this user; an error for a failed wait or a client of
// another user. The listener keeps accepting afterwards either way.
Result<PipeConnection> pipe_accept(PipeServer& listener);

// Reads up to and including the first line feed, or to the end of the stream when the
// client closes first. Fails on a read error, when the client has not finished within
// deadline, or when more than max_bytes come without a line feed.
Result<std::string> pipe_read_line(PipeConn& conn, std::size_t max_bytes,
                                   std::chrono::milliseconds deadline);

}  // namespace lw::platform
