// The few calls into the system's desktop shell the commands and the registration make.
#pragma once

#include <optional>
#include <string>

namespace lw::platform {

// The ProgId the shell associates with the protocol (AssocQueryStringW with
// ASSOCF_IS_PROTOCOL); nullopt when the query fails. Builds without such a shell have no
// answer, so the registry decides.
std::optional<std::string> assoc_protocol_progid(const std::string& protocol);

// Asks the shell to open a URI (ShellExecuteW, verb "open", normal window); the outcome is
// not reported.
void shell_open_uri(const std::string& uri);

// Tells the shell that file and protocol associations changed (SHChangeNotify).
void notify_associations_changed();

}  // namespace lw::platform
