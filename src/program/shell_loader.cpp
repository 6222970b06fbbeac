#include "program/shell_loader.h"

#include "platform/module.h"
#include "platform/platform.h"
#include "program/program_files.h"

namespace lw {

std::string shell_module_path() {
  std::string name = platform::module_file_name("lw_shell");
  return beside_program(platform::self_exe_path(), name)
      .value_or(std::string(".") + platform::kPathSep + name);
}

Result<std::unique_ptr<Shell>> load_shell(const std::string& module_path) {
  Result<void*> entry = platform::load_module_symbol(module_path, "lw_shell_create");
  if (!entry) return Error{entry.error()};
  std::unique_ptr<Shell> shell(reinterpret_cast<lw_shell_create_fn>(*entry)());
  if (!shell) return Error{module_path + " made no shell"};
  return shell;
}

Result<std::unique_ptr<Shell>> load_shell() { return load_shell(shell_module_path()); }

}  // namespace lw
