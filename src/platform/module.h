// Shared modules loaded at run time: the desktop shell is one, so that a start which only
// hands its link over never maps the toolkit behind it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace lw::platform {

// The file name this system gives a module of that stem: "<stem>.dll" or "<stem>.so".
std::string module_file_name(std::string_view stem);

// Loads the module at path, kept loaded for the life of the process, and returns the
// address of its exported symbol; the system's reason when either step fails.
Result<void*> load_module_symbol(const std::string& path, const char* symbol);

}  // namespace lw::platform
