/*
 * Finds and loads the desktop shell module, then calls its exported lw_shell_create for a Shell
 * the caller owns. On Windows the UTF-8 path is widened to UTF-16 for LoadLibraryW; elsewhere
 * dlopen resolves every symbol at load and keeps them local. The module handle is kept in no
 * variable and never closed, so the entry and the shell's code stay mapped for the life of the
 * process.
 */
#include "lib/shell_loader.h"

#include "lib/program_files.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace lw {
namespace {

#ifdef _WIN32
constexpr const char* kModuleName = "lw_shell.dll";

Result<lw_shell_create_fn> open_entry(const std::string& path) {
  // Measures the wide length, terminator included, since the input length is -1; a failed measure
  // leaves an empty string, which LoadLibraryW then rejects with the system's reason.
  int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? size : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
  HMODULE module = LoadLibraryW(wide.c_str());
  if (!module) return Error{"Could not load " + path + ": " + platform::last_error_text()};
  auto entry = reinterpret_cast<lw_shell_create_fn>(
      reinterpret_cast<void*>(GetProcAddress(module, "lw_shell_create")));
  if (!entry) return Error{path + " has no lw_shell_create"};
  return entry;
}
#else
constexpr const char* kModuleName = "lw_shell.so";

Result<lw_shell_create_fn> open_entry(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return Error{"Could not load " + path + ": " + dlerror()};
  auto entry = reinterpret_cast<lw_shell_create_fn>(dlsym(module, "lw_shell_create"));
  if (!entry) return Error{path + " has no lw_shell_create"};
  return entry;
}
#endif

}  // namespace

std::string shell_module_path() {
  // When beside_program gives nothing, falls back to the module in the current folder, e.g.
  // ./lw_shell.so.
  return beside_program(platform::self_exe_path(), kModuleName)
      .value_or(std::string(".") + platform::kPathSep + kModuleName);
}

Result<std::unique_ptr<Shell>> load_shell(const std::string& module_path) {
  Result<lw_shell_create_fn> entry = open_entry(module_path);
  if (!entry) return Error{entry.error()};
  std::unique_ptr<Shell> shell((*entry)());
  if (!shell) return Error{module_path + " made no shell"};
  return shell;
}

Result<std::unique_ptr<Shell>> load_shell() { return load_shell(shell_module_path()); }

}  // namespace lw
