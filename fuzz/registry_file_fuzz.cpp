// Reads arbitrary bytes as the registry stand-in's file; whatever reads must write back to
// text that reads as the same registry.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = lw::platform::parse_registry_file(text);
  if (!first) return 0;
  std::string written = lw::platform::serialize_registry_file(*first);
  auto again = lw::platform::parse_registry_file(written);
  if (!again || lw::platform::serialize_registry_file(*again) != written) std::abort();
  (void)lw::platform::find_registry_key(first->current_user, "Software\\Clients\\StartMenuInternet");
  return 0;
}
