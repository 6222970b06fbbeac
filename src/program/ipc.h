// The single-instance message: one line of compact JSON that a start of the program
// hands to the running instance, and the per-user name of the channel it travels on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routing/records.h"
#include "base/result.h"

namespace lw {

struct IpcMessage {
  enum class Type { Show, Route };
  Type type = Type::Show;
  // Route only.
  std::string url;
  std::optional<SourceApp> source;
  bool shift = false;

  static IpcMessage show() { return {}; }
  static IpcMessage route(std::string url, std::optional<SourceApp> source, bool shift) {
    return {Type::Route, std::move(url), std::move(source), shift};
  }
  bool operator==(const IpcMessage&) const = default;
};

// The wire line: compact JSON members in a fixed order, then one line feed.
std::string encode_ipc_message(const IpcMessage& message);

// Reads one received line (its line feed may still be there). Fails on invalid UTF-8,
// anything but one object, a missing, repeated or unknown tag, and on route members
// that are missing, repeated or of the wrong type.
Result<IpcMessage> decode_ipc_message(std::string_view line);

// "linkward-router-<user>.sock", where <user> is USERNAME (else USER) reduced to ASCII
// letters and digits. Read from the environment on every call.
std::string instance_pipe_name();

}  // namespace lw
