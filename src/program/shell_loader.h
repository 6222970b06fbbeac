// Loads the desktop shell module. Only the running instance does this: a process that
// hands its link over never maps the toolkit the shell brings in.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "shell/shell.h"

namespace lw {

// The shell module's expected path: beside the running executable.
std::string shell_module_path();

// Loads the module at path (kept loaded for the life of the process) and makes its shell.
Result<std::unique_ptr<Shell>> load_shell(const std::string& module_path);

// load_shell(shell_module_path()).
Result<std::unique_ptr<Shell>> load_shell();

}  // namespace lw
