/*
 * Keeps the program's autostart as one string value, named kValueName, in the current user's Run
 * key. Enabling writes the quoted program path followed by its arguments, disabling deletes the
 * value, and is_enabled reports whether the value can be read.
 */
#include "platform/autostart.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace lw::platform {

namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kValueName = "Linkward";

}  // namespace

// Only the program path is quoted; each argument is appended as given after one space. For
// example, exe C:\A B\lw.exe with args {"--tray"} gives "C:\A B\lw.exe" --tray.
std::string autostart_command_line(const std::string& exe, const std::vector<std::string>& args) {
  std::string line = "\"" + exe + "\"";
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

Status SystemAutostart::enable() {
  if (exe_.empty()) return Error{"The program's own path is unknown"};
  auto err = write_registry_value(RegRoot::kCurrentUser, kRunKey, std::string(kValueName),
                                  RegValue::string(autostart_command_line(exe_, args_)));
  if (err) return Error{system_error_text(static_cast<int>(err->code))};
  return {};
}

Status SystemAutostart::disable() {
  std::uint32_t code = delete_registry_value(RegRoot::kCurrentUser, kRunKey, std::string(kValueName));
  // A value that is already missing counts as disabled, so disabling twice succeeds.
  if (code != kRegOk && code != kRegNotFound) return Error{system_error_text(static_cast<int>(code))};
  return {};
}

Result<bool> SystemAutostart::is_enabled() {
  // Any read that yields no value gives false here, not an error.
  return read_registry_value(RegRoot::kCurrentUser, kRunKey, std::string(kValueName)).has_value();
}

}  // namespace lw::platform
