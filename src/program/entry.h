// The program's start: hand the link to the running instance and end, or become the
// running instance and run the desktop application until the user quits.
#pragma once

namespace lw {

// Reads the process's own command line. Returns the process's exit status: 0 after a
// hand-over (delivered or given up), the event loop's code for the running instance,
// 101 when the application cannot be built.
int app_main();

}  // namespace lw
