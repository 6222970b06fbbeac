// The probe of a shell made by a shell module: what tests and benchmarks read and do
// in its windows beyond the program's own requests.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/module.h"
#include "shell/shell_probe.h"

namespace lw::testing {

// The probe of shell, which the module at module_path made; an error when the module
// exports none or does not know the shell.
inline Result<ShellProbe*> probe_shell(const std::string& module_path, Shell& shell) {
  Result<void*> entry = platform::load_module_symbol(module_path, "lw_shell_probe");
  if (!entry) return Error{entry.error()};
  ShellProbe* probe = reinterpret_cast<lw_shell_probe_fn>(*entry)(&shell);
  if (!probe) return Error{module_path + " has no probe for this shell"};
  return probe;
}

}  // namespace lw::testing
