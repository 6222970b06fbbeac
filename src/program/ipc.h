// The single-instance message: one line of compact JSON that a start of the program
// hands to the running instance, the instance's answer, and the per-user name of the
// channel they travel on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "routing/records.h"
#include "base/result.h"

namespace lw {

struct IpcMessage {
  enum class Type { kShow, kRoute };
  Type type = Type::kShow;
  // Route only.
  std::string url;
  std::optional<SourceApp> source;
  bool shift = false;
  // Set when the start, without Unicode's case mapping, leaves the source application's
  // name to the instance, which names it as the start would have.
  bool source_unnamed = false;
  // Set when the start leaves the Shift key to the instance, which reads it on this X
  // display as it takes the message (shift is then still to be read).
  std::optional<std::string> shift_display;

  static IpcMessage show() { return {}; }
  static IpcMessage route(std::string url, std::optional<SourceApp> source, bool shift) {
    return {Type::kRoute, std::move(url), std::move(source), shift, false, std::nullopt};
  }
  bool operator==(const IpcMessage&) const = default;
};

// The wire line: compact JSON members in a fixed order, then one line feed.
std::string encode_ipc_message(const IpcMessage& message);

// Reads one received line (its line feed may still be there). Fails on invalid UTF-8,
// anything but one object, a missing, repeated or unknown tag, and on route members
// that are missing, repeated or of the wrong type. A source application left unnamed is
// named here; the Shift key left to the instance is the server's to read.
Result<IpcMessage> decode_ipc_message(std::string_view line);

// What the running instance answers once it has read and decoded a message, before it
// routes it. A start that has not read this may have lost its link, and tries again.
inline constexpr std::string_view kIpcTaken = "ok\n";

// Takes what bytes have come, waiting at most the given time; 0 at the end of the stream.
using ReadSome = std::function<Result<std::size_t>(std::span<char> buf, std::chrono::milliseconds wait)>;

// Reads up to and including the first line feed, or to the end of the stream. Fails on a
// failed read, when the line is not complete within `deadline`, or when more than
// max_bytes (the line feed included) come without a line feed. Bytes after the line feed
// are dropped.
Result<std::string> read_line(const ReadSome& read_some, std::size_t max_bytes,
                              std::chrono::milliseconds deadline);

// "linkward-router-<user>.sock", where <user> is USERNAME (else USER) reduced to ASCII
// letters and digits. Read from the environment on every call.
std::string instance_pipe_name();

}  // namespace lw
