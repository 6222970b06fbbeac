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
#include "platform/pipe.h"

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
  // Route only: drawn at random by the start, so that the instance routes a message it is
  // sent twice only once. Empty when the sender gave none.
  std::string id;

  static IpcMessage show() { return {}; }
  static IpcMessage route(std::string url, std::optional<SourceApp> source, bool shift) {
    return {Type::kRoute, std::move(url), std::move(source), shift, false, std::nullopt, {}};
  }
  bool operator==(const IpcMessage&) const = default;
};

// A fresh message id: 64 random bits as 16 lower-case hexadecimal digits.
std::string new_message_id();

// The wire line: compact JSON members in a fixed order, then one line feed.
std::string encode_ipc_message(const IpcMessage& message);

// Reads one received line (its line feed may still be there). Fails on invalid UTF-8,
// anything but one object, a missing, repeated or unknown tag, and on route members
// that are missing, repeated or of the wrong type; the id may be missing, but when given
// it is a string of 1 to 64 ASCII letters and digits. A source application left unnamed is
// named here; the Shift key left to the instance is the server's to read.
Result<IpcMessage> decode_ipc_message(std::string_view line);

// What the running instance answers once a message is safe: routed, or kept where the
// next instance finds it should this one end first. A start that has not read this does
// not count its link delivered.
inline constexpr std::string_view kIpcTaken = "ok\n";

// Takes what bytes have come, waiting at most the given time, as pipe_read_some does.
using ReadSome =
    std::function<Result<platform::PipeRead>(std::span<char> buf, std::chrono::milliseconds wait)>;

// What read_line took.
struct LineRead {
  // Up to and including the first line feed, or all that came before the stream ended.
  std::string line;
  // The deadline passed with no whole line; `line` holds what came.
  bool timed_out = false;
};

// Reads up to and including the first line feed, or to the end of the stream, for as long
// as `deadline` lasts by the steady clock, whatever a read that times out early says.
// Fails on a failed read, or when more than max_bytes (the line feed included) come
// without a line feed. Bytes after the line feed are dropped.
Result<LineRead> read_line(const ReadSome& read_some, std::size_t max_bytes,
                           std::chrono::milliseconds deadline);

// "linkward-router-<user>.sock", where <user> is USERNAME (else USER) reduced to ASCII
// letters and digits. Read from the environment on every call.
std::string instance_pipe_name();

}  // namespace lw
