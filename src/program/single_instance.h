// One running instance per user: a start hands its message to the instance and ends, or
// becomes the instance by claiming the channel first, then serves the later starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "program/command_line.h"
#include "program/ipc.h"
#include "platform/pipe.h"

namespace lw {

// This start's message for the running instance: its link with the link's source and
// the Shift key as they are now, or, without a link, a request to show the main window.
IpcMessage start_message(const StartupOptions& options);

// Writes the message's line into the running instance's channel; true when all of it
// went in. Never waits for the instance to read it.
bool send_to_running_instance(const IpcMessage& message);

// Claims the channel as the running instance; an error when another process holds it.
Result<platform::PipeListener> create_instance_listener();

// After a failed claim: up to `attempts` further hand-overs, `pause` apart, stopping at
// the first delivery. Whether one delivered.
bool retry_hand_over(const IpcMessage& message, int attempts = 30,
                     std::chrono::milliseconds pause = std::chrono::milliseconds(100));

// What one client may cost the server, so that a client that never writes or never
// stops writing cannot hold up the links behind it.
struct IpcServerLimits {
  std::chrono::milliseconds read_deadline{3000};
  std::size_t max_line = 1 << 20;
};

using IpcDispatch = std::function<void(IpcMessage message)>;

enum class ServeOutcome { dispatched, dropped, failed };

// Accepts one client, reads its line and, when it decodes, dispatches it before
// returning. `failed` for an accept or read that failed, `dropped` for a line that did
// not decode.
ServeOutcome serve_one_client(platform::PipeServer& listener, const IpcDispatch& dispatch,
                              const IpcServerLimits& limits = {});

// Serves clients one after another for the life of the process.
[[noreturn]] void ipc_server_loop(platform::PipeListener listener, IpcDispatch dispatch,
                                  IpcServerLimits limits = {});

}  // namespace lw
