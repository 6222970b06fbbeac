// Starting another program detached: the router hands a link to a browser and forgets it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lw::platform {

// Starts program (a path, never searched for) with args, detached from this process: its
// standard streams are the null device, it inherits no other handle of ours, and it is
// never waited for by the caller (on POSIX it is reaped in the background so that no
// zombie stays behind). The system error's text on failure.
Status start_detached(const std::string& program, const std::vector<std::string>& args);

// The Windows command line that CommandLineToArgvW reads back as program followed by
// exactly args: the program in double quotes, each argument after one space, quoted
// and escaped only where it has to be. Portable so that every build can check it.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace lw::platform
