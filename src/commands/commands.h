// The one handler of the page's commands: each call is matched by name, its arguments
// read, and its body run; the slow ones answer later from a worker thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "routing/host.h"
#include "routing/records.h"
#include "base/result.h"
#include "platform/autostart.h"
#include "shell/shell.h"

namespace lw {

// Answers the call, or starts the work that will, and returns true; false, without an
// answer, for a name that is no command (the shell then answers "Command <name> not
// found"). Called on the main thread.
bool dispatch_command(App app, Shell& shell, platform::AutostartService& autostart, CommandCall& call);

// The named arguments of one call. Each reader fails with the text the page sees:
// "invalid args `<key>` for command `<command>`: <why>".
struct CommandArgs {
  std::string_view command;
  nlohmann::json object;  // an object; anything else counts as one without keys
};

CommandArgs parse_command_args(std::string_view command, std::string_view args_json);

Result<std::string> read_string_arg(const CommandArgs& args, std::string_view key);
// A whole number from 0 to 2^64 - 1, written without a fraction or an exponent.
Result<std::uint64_t> read_unsigned_arg(const CommandArgs& args, std::string_view key);
// Any number.
Result<double> read_number_arg(const CommandArgs& args, std::string_view key);
Result<bool> read_bool_arg(const CommandArgs& args, std::string_view key);
Result<Config> read_config_arg(const CommandArgs& args, std::string_view key);

}  // namespace lw
