#include "platform/module.h"

#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace lw::platform {

std::string module_file_name(std::string_view stem) { return std::string(stem) + ".dll"; }

Result<void*> load_module_symbol(const std::string& path, const char* symbol) {
  HMODULE module = LoadLibraryW(to_wide(path).c_str());
  if (!module) return Error{"Could not load " + path + ": " + last_error_text()};
  auto address = reinterpret_cast<void*>(GetProcAddress(module, symbol));
  if (!address) return Error{path + " has no " + symbol};
  return address;
}

}  // namespace lw::platform
