#include "platform/posix/icu_library.h"

#include <dlfcn.h>

#include "platform/posix/dl_symbol.h"

#include <unicode/uvernum.h>

namespace lw::platform {
namespace {

#define LW_ICU_TEXT(x) #x
// ICU's headers rename each function to carry the version (u_strToUpper_72): the
// expanded name is the one the library exports.
#define LW_ICU_SYMBOL(x) LW_ICU_TEXT(x)

constexpr const char* kSoname = "libicuuc.so." LW_ICU_SYMBOL(U_ICU_VERSION_MAJOR_NUM);

const IcuLibrary* load() {
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  static IcuLibrary icu;
  bool complete = dl_symbol(handle, LW_ICU_SYMBOL(u_strFromUTF8WithSub), icu.str_from_utf8) &&
                  dl_symbol(handle, LW_ICU_SYMBOL(u_strToUTF8WithSub), icu.str_to_utf8) &&
                  dl_symbol(handle, LW_ICU_SYMBOL(u_strToUpper), icu.str_to_upper) &&
                  dl_symbol(handle, LW_ICU_SYMBOL(u_strToLower), icu.str_to_lower);
  // The library stays mapped for the life of the process either way: closing it could
  // run ICU's cleanup under a thread that is still using it.
  return complete ? &icu : nullptr;
}

}  // namespace

const IcuLibrary* icu_library() {
  static const IcuLibrary* icu = load();
  return icu;
}

}  // namespace lw::platform
