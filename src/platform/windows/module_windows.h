// What Windows alone says of the loaded modules.
#pragma once

#include <windows.h>

namespace lw::platform {

// The module (program or DLL) whose code holds address; null when the system cannot say.
HMODULE module_containing(const void* address);

}  // namespace lw::platform
