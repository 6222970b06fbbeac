/*
 * Gets the process's command-line arguments as UTF-8, and lets a given process take the
 * foreground.
 */
#include "platform/startup.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/windows/wide.h"

namespace lw::platform {

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  // Starting at 1 drops the program name; a failed split returns no arguments.
  for (int i = 1; i < count; ++i) args.push_back(from_wide(argv[i]));
  LocalFree(argv);
  return args;
}

void allow_foreground(std::uint32_t pid) { AllowSetForegroundWindow(static_cast<DWORD>(pid)); }

}  // namespace lw::platform
