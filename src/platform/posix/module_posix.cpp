#include "platform/module.h"

#include <dlfcn.h>

namespace lw::platform {

std::string module_file_name(std::string_view stem) { return std::string(stem) + ".so"; }

Result<void*> load_module_symbol(const std::string& path, const char* symbol) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return Error{"Could not load " + path + ": " + dlerror()};
  void* address = dlsym(module, symbol);
  if (!address) return Error{path + " has no " + symbol};
  return address;
}

}  // namespace lw::platform
