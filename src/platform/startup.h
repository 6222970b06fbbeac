// What the program's entry asks of the system before anything else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lw::platform {

// The process's arguments after the program name, as UTF-8, split by the system's rules
// (Windows: the command line read as UTF-16; text that is not valid becomes U+FFFD).
std::vector<std::string> process_arguments();

// Lets that process alone bring its window to the foreground, as this one may while the
// user works in it: the running instance, when it acts on what this start handed over.
// No effect where the system has no such rule.
void allow_foreground(std::uint32_t pid);

}  // namespace lw::platform
