// Shared modules loaded at run time: the desktop shell is one, so that a start which only
// hands its link over never maps the toolkit behind it, and the shell loads its web
// engine's loader the same way.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace lw::platform {

// A loaded module, kept loaded for the life of the process.
struct Module {
  void* handle = nullptr;
  std::string path;
};

// The file name this system gives a module of that stem: "<stem>.dll" or "<stem>.so".
std::string module_file_name(std::string_view stem);

// Loads the module at path; "Could not load <path>: <the system's reason>" when it cannot.
Result<Module> load_module(const std::string& path);

// The address of the module's exported symbol; "<path> has no <symbol>" when it has none.
Result<void*> module_symbol(const Module& module, const char* symbol);

// Both steps at once.
Result<void*> load_module_symbol(const std::string& path, const char* symbol);

// The folder of the module (program or shared library) whose code holds address, to find
// what was installed beside it; "." when the system cannot say.
std::string module_folder(const void* address);

}  // namespace lw::platform
