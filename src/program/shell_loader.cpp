#include "program/shell_loader.h"

#include <utility>

#include "platform/module.h"
#include "platform/platform.h"
#include "program/program_files.h"

namespace lw {

std::vector<std::string> set_shell_environment() {
#ifdef _WIN32
  // The WebView2 engine takes its settings from the options its environment is made with.
  return {};
#else
  // The page is a small interface that spends its time waiting: the interpreter runs it
  // fast enough, and the JIT's code and profiling data would cost the web process some
  // 20 MB. For good: the web process, started later, inherits it.
  if (!platform::get_env("JSC_useJIT")) platform::set_env("JSC_useJIT", "false");
  // This process only draws the pictures the web process hands it, with cairo, so it needs
  // no OpenGL: without these the toolkit (choosing GL visuals) and WebKit (opening its EGL
  // display) each load Mesa, and with it LLVM, some 12 MB here. The web process cannot run
  // without an EGL display: the shell takes these out before it starts.
  std::vector<std::string> load_time;
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"GDK_GL", "disable"},
                                    {"__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null"}}) {
    if (platform::get_env(name)) continue;
    platform::set_env(name, std::string(value));
    load_time.emplace_back(name);
  }
  return load_time;
#endif
}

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
