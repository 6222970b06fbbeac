// Loads the desktop shell module. Only the running instance does this: a process that
// hands its link over never maps the toolkit the shell brings in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace lw {

// Sets in this process's environment what the desktop shell's toolkit and web engine are
// to load with, where the user has set nothing. Returns the names the shell is to take out
// once both have loaded (ShellApp::load_time_variables). To be called before any other
// thread runs: a thread reading the environment while it grows may read an array being
// moved, and the names added last are taken out without moving any other.
std::vector<std::string> set_shell_environment();

// The shell module's expected path: beside the running executable.
std::string shell_module_path();

// Loads the module at path (kept loaded for the life of the process) and makes its shell.
Result<std::unique_ptr<Shell>> load_shell(const std::string& module_path);

// load_shell(shell_module_path()).
Result<std::unique_ptr<Shell>> load_shell();

}  // namespace lw
