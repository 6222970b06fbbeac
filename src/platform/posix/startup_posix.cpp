/*
 * Splits /proc/self/cmdline at its NUL bytes and returns the arguments after the program path, or
 * none when the file cannot be read; raising windows needs no permission here.
 */
#include "platform/startup.h"

#include "platform/platform.h"

namespace lw::platform {

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  auto cmdline = read_file("/proc/self/cmdline");
  if (!cmdline) return args;
  std::string_view rest = *cmdline;
  bool first = true;
  while (!rest.empty()) {
    auto nul = rest.find('\0');
    std::string_view arg = rest.substr(0, nul);
    if (!first) args.emplace_back(arg);
    first = false;
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return args;
}

// X11 lets any client raise its windows.
void allow_foreground(std::uint32_t) {}

}  // namespace lw::platform
