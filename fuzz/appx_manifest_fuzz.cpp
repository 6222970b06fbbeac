// Arbitrary manifest text through the logo lookup and the variant ranking of what it
// declares.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/appx_logo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = lw::appx::manifest_logo_value(text);
  if (!value) return 0;
  if (value->size() > text.size()) __builtin_trap();
  (void)lw::appx::logo_variant_score(*value);
  (void)lw::appx::logo_candidate("square44x44logo", *value);
  return 0;
}
