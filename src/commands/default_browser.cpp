#include "commands/default_browser.h"

#include "platform/registry.h"
#include "platform/shell_calls.h"

namespace lw {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool is_default_browser_from(const std::optional<std::string>& shell_answer) {
  std::optional<std::string> prog_id;
  if (shell_answer && !shell_answer->empty()) {
    prog_id = shell_answer;
  } else {
    static constexpr const char* kBase = "Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https";
    for (const char* suffix : {"\\UserChoiceLatest\\ProgId", "\\UserChoiceLatest", "\\UserChoice"}) {
      prog_id = platform::read_registry_string(platform::RegRoot::CurrentUser, std::string(kBase) + suffix,
                                               std::string("ProgId"));
      if (prog_id) break;
    }
  }
  return prog_id && ascii_iequals(*prog_id, kUrlProgId);
}

bool is_default_browser() { return is_default_browser_from(platform::assoc_protocol_progid("https")); }

void open_default_settings() {
  platform::shell_open_uri(std::string("ms-settings:defaultapps?registeredAppUser=") + kAppName);
}

Result<bool> set_autostart(platform::AutostartService& autostart, bool enabled) {
  Status changed = enabled ? autostart.enable() : autostart.disable();
  if (!changed) return Error{changed.error()};
  auto now = autostart.is_enabled();
  return now.ok() && *now;
}

}  // namespace lw
