// What the program's entry asks of the system before anything else.
#pragma once

#include <string>
#include <vector>

namespace lw::platform {

// The process's arguments after the program name, as UTF-8, split by the system's rules
// (Windows: the command line read as UTF-16; text that is not valid becomes U+FFFD).
std::vector<std::string> process_arguments();

// Lets any process bring its window to the foreground, so the running instance may do
// so when it acts on a handed-over link. No effect where the system has no such rule.
void allow_any_foreground();

}  // namespace lw::platform
