// The start-with-the-system entry that starts the program when the user signs in. Only
// ever the user's own entry, never a machine-wide one. Windows: the value "Linkward"
// under HKEY_CURRENT_USER's Run key. Linux: the XDG autostart entry "linkward.desktop"
// in $XDG_CONFIG_HOME/autostart (~/.config/autostart when that is unset, empty or
// relative).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace lw::platform {

// The facility the program switches the entry with: the system's own, or a stand-in
// in tests of the program's decisions.
class AutostartService {
 public:
  virtual ~AutostartService() = default;
  // Writes the entry, replacing any previous one; an error text when it cannot.
  virtual Status enable() = 0;
  // Removes the entry; a missing entry is no error.
  virtual Status disable() = 0;
  // Whether the entry exists and starts the program; an error text when that cannot
  // be read.
  virtual Result<bool> is_enabled() = 0;
};

// The system's entry, starting exe with args.
class SystemAutostart final : public AutostartService {
 public:
  SystemAutostart(std::string exe, std::vector<std::string> args)
      : exe_(std::move(exe)), args_(std::move(args)) {}
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

 private:
  std::string exe_;
  std::vector<std::string> args_;
};

// The command line the entry runs: on Windows the quoted executable and its
// arguments; on Linux the desktop entry's Exec value, quoted and escaped as desktop
// entries require.
std::string autostart_command_line(const std::string& exe, const std::vector<std::string>& args);

}  // namespace lw::platform
