/*
 * Chains load_module and module_symbol, passing the load error's text on unchanged.
 */
#include "platform/module.h"

namespace lw::platform {

Result<void*> load_module_symbol(const std::string& path, const char* symbol) {
  Result<Module> module = load_module(path);
  if (!module) return Error{module.error()};
  return module_symbol(*module, symbol);
}

}  // namespace lw::platform
