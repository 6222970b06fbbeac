/*
 * Loads shared objects with dlopen and looks up their symbols, returning dlerror's text or the
 * missing symbol's name as the Error.
 */
#include "platform/module.h"

#include <dlfcn.h>

namespace lw::platform {

std::string module_file_name(std::string_view stem) { return std::string(stem) + ".so"; }

Result<Module> load_module(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Error{"Could not load " + path + ": " + dlerror()};
  return Module{handle, path};
}

Result<void*> module_symbol(const Module& module, const char* symbol) {
  void* address = dlsym(module.handle, symbol);
  if (!address) return Error{module.path + " has no " + symbol};
  return address;
}

std::string module_folder(const void* address) {
  Dl_info info{};
  // Example: /usr/lib/lw/x.so gives /usr/lib/lw. The result is "." when dladdr knows no file or
  // the name has no slash.
  if (!dladdr(address, &info) || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace lw::platform
