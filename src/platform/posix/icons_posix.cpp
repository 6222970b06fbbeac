#include "platform/icons.h"

namespace lw::platform {

// ELF executables carry no icon; desktop entries name one, but nothing maps a running
// executable back to its entry reliably.
std::optional<std::string> executable_icon_png(const std::string&) { return std::nullopt; }

}  // namespace lw::platform
