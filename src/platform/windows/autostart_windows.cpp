#include "platform/autostart.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace lw::platform {

namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kValueName = "Linkward";

}  // namespace

std::string autostart_command_line(const std::string& exe, const std::vector<std::string>& args) {
  std::string line = "\"" + exe + "\"";
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

Status enable_autostart_entry(const std::string& exe, const std::vector<std::string>& args) {
  if (exe.empty()) return Error{"The program's own path is unknown"};
  auto err = write_registry_value(RegRoot::CurrentUser, kRunKey, std::string(kValueName),
                                  RegValue::string(autostart_command_line(exe, args)));
  if (err) return Error{system_error_text(static_cast<int>(err->code))};
  return {};
}

Status disable_autostart_entry() {
  std::uint32_t code = delete_registry_value(RegRoot::CurrentUser, kRunKey, std::string(kValueName));
  if (code != kRegOk && code != kRegNotFound) return Error{system_error_text(static_cast<int>(code))};
  return {};
}

Result<bool> autostart_entry_enabled() {
  return read_registry_value(RegRoot::CurrentUser, kRunKey, std::string(kValueName)).has_value();
}

}  // namespace lw::platform
