/*
 * Decides whether the https ProgId names this program, using the shell's association answer or,
 * failing that, the per-user registry choice keys, and wraps the Settings launch and the autostart
 * switch.
 */
#include "commands/default_browser.h"

#include "base/text.h"
#include "platform/registry.h"
#include "platform/shell_calls.h"

namespace lw {

bool is_default_browser_from(const std::optional<std::string>& shell_answer) {
  std::optional<std::string> prog_id;
  if (shell_answer && !shell_answer->empty()) {
    prog_id = shell_answer;
  } else {
    static constexpr const char* kBase =
        "Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https";
    // Tried in this order; the first key holding a ProgId value ends the search, so an absent key
    // falls through to the next.
    for (const char* suffix : {"\\UserChoiceLatest\\ProgId", "\\UserChoiceLatest", "\\UserChoice"}) {
      prog_id = platform::read_registry_string(platform::RegRoot::kCurrentUser, std::string(kBase) + suffix,
                                               std::string("ProgId"));
      if (prog_id) break;
    }
  }
  return prog_id && equals_ignoring_ascii_case(*prog_id, kUrlProgId);
}

bool is_default_browser() { return is_default_browser_from(platform::assoc_protocol_progid("https")); }

void open_default_settings() {
  platform::shell_open_uri(std::string("ms-settings:defaultapps?registeredAppUser=") + kAppName);
}

Result<bool> set_autostart(platform::AutostartService& autostart, bool enabled) {
  Status changed = enabled ? autostart.enable() : autostart.disable();
  // Only a failed switch is an error; the resulting state is read back rather than assumed from
  // enabled.
  if (!changed) return Error{changed.error()};
  auto now = autostart.is_enabled();
  return now.ok() && *now;
}

}  // namespace lw
