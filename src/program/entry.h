// The program's start: hand the link to the running instance and end, or become the
// running instance and run the desktop application until the user quits.
#pragma once

namespace lw {

// Reads the process's own command line. Returns the process's exit status: 0 once the
// running instance has taken the message, 1 (with one line on the standard error stream)
// when no instance took it and this start could not become one, or became it but could
// not serve the channel or route; the event loop's code for the running instance, 101
// when the application cannot be built.
int app_main();

}  // namespace lw
