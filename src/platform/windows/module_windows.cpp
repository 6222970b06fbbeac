/*
 * Loads DLLs by path, looks up their exported symbols, and finds the folder of the module holding
 * a given address, through the Win32 loader calls. Failures of loading and lookup come back as
 * errors naming the path.
 */
#include "platform/module.h"

#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/module_windows.h"
#include "platform/windows/wide.h"

namespace lw::platform {

std::string module_file_name(std::string_view stem) { return std::string(stem) + ".dll"; }

Result<Module> load_module(const std::string& path) {
  HMODULE handle = LoadLibraryW(to_wide(path).c_str());
  if (!handle) return Error{"Could not load " + path + ": " + last_error_text()};
  return Module{handle, path};
}

Result<void*> module_symbol(const Module& module, const char* symbol) {
  auto address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module.handle), symbol));
  if (!address) return Error{module.path + " has no " + symbol};
  return address;
}

HMODULE module_containing(const void* address) {
  HMODULE module = nullptr;
  // UNCHANGED_REFCOUNT leaves the reference count as it is. The handle then needs no FreeLibrary
  // and is valid only while the module stays loaded.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

std::string module_folder(const void* address) {
  HMODULE module = module_containing(address);
  // "." stands for the folder whenever the module or its path cannot be found.
  if (!module) return ".";
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return ".";
    // A result that fills the buffer may be truncated, so the buffer doubles and the call repeats:
    // 260 characters, then 520, and so on.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Either separator counts; the folder is the text before the last one.
  std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? "." : from_wide(path.substr(0, slash));
}

}  // namespace lw::platform
