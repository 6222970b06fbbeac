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

// From now on, every program start_detached starts gets the environment this process has
// now, whatever the process sets in its own later: a browser runs with the user's
// settings, never with those this process gives its toolkit and web engine, and no launch
// reads an environment that another thread is changing. Call it before any other thread
// runs; a second call changes nothing. Nothing in the Windows program changes its
// environment, so there launches inherit it as they always did.
void keep_launch_environment();

// The Windows command line that CommandLineToArgvW reads back as program followed by
// exactly args: the program in double quotes, each argument after one space, quoted
// and escaped only where it has to be. Portable so that every build can check it.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace lw::platform
