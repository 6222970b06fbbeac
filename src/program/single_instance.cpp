#include "program/single_instance.h"

#include <thread>

#include "program/source_app.h"

namespace lw {

IpcMessage start_message(const StartupOptions& options) {
  if (!options.link) return IpcMessage::show();
  std::optional<SourceApp> source = detect_source_app();
  return IpcMessage::route(*options.link, std::move(source), shift_held());
}

bool send_to_running_instance(const IpcMessage& message) {
  return platform::pipe_send(instance_pipe_name(), encode_ipc_message(message));
}

Result<platform::PipeListener> create_instance_listener() {
  return platform::pipe_listen_first(instance_pipe_name());
}

bool retry_hand_over(const IpcMessage& message, int attempts, std::chrono::milliseconds pause) {
  for (int i = 0; i < attempts; ++i) {
    std::this_thread::sleep_for(pause);
    if (send_to_running_instance(message)) return true;
  }
  return false;
}

ServeOutcome serve_one_client(platform::PipeServer& listener, const IpcDispatch& dispatch,
                              const IpcServerLimits& limits) {
  auto conn = platform::pipe_accept(listener);
  if (!conn) return ServeOutcome::failed;
  auto line = platform::pipe_read_line(**conn, limits.max_line, limits.read_deadline);
  if (!line) return ServeOutcome::failed;
  auto message = decode_ipc_message(*line);
  if (!message) return ServeOutcome::dropped;
  // The client only ever writes; it may go before the link is routed.
  conn->reset();
  dispatch(std::move(*message));
  return ServeOutcome::dispatched;
}

void ipc_server_loop(platform::PipeListener listener, IpcDispatch dispatch, IpcServerLimits limits) {
  // A channel that keeps failing (or a client that keeps misbehaving) must not turn this
  // thread into a busy loop.
  constexpr int kFailuresBeforePause = 3;
  constexpr auto kPause = std::chrono::milliseconds(200);
  int failures = 0;
  for (;;) {
    if (serve_one_client(*listener, dispatch, limits) == ServeOutcome::failed) {
      if (++failures >= kFailuresBeforePause) std::this_thread::sleep_for(kPause);
    } else {
      failures = 0;
    }
  }
}

}  // namespace lw
