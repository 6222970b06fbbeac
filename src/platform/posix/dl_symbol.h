// Taking one function out of a library opened with dlopen.
#pragma once

#include <dlfcn.h>

namespace lw::platform {

// Sets out to the named function; false when the library does not export it.
template <class Fn>
bool dl_symbol(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  return out != nullptr;
}

}  // namespace lw::platform
