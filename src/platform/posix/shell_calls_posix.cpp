#include "platform/shell_calls.h"

namespace lw::platform {

// There is no Windows shell here: no association answers, and the default-apps page of
// Windows Settings does not exist, so there is nothing to open or notify.
std::optional<std::string> assoc_protocol_progid(const std::string&) { return std::nullopt; }

void shell_open_uri(const std::string&) {}

void notify_associations_changed() {}

}  // namespace lw::platform
