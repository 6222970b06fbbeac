// Whether Windows hands https links to us, the Settings page where the user decides,
// and the start-with-the-system switch.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "platform/autostart.h"

namespace lw {

inline constexpr const char* kUrlProgId = "LinkwardURL";
inline constexpr const char* kHtmlProgId = "LinkwardHTML";
inline constexpr const char* kAppName = "Linkward";

// True when the https ProgId is LinkwardURL (A-Z folded): the shell's non-empty answer
// decides; otherwise the first of the three user-choice keys holding ProgId does.
bool is_default_browser();

// The same decision from the two sources, for tests.
bool is_default_browser_from(const std::optional<std::string>& shell_answer);

// Opens the default-apps page of Windows Settings for this program.
void open_default_settings();

// Switches the start-with-the-system entry and answers its state queried afresh (false
// when that query fails); the facility's error text when the switch fails.
Result<bool> set_autostart(platform::AutostartService& autostart, bool enabled);

}  // namespace lw
