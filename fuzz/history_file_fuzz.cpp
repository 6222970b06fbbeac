// Reads arbitrary bytes as history.json; whatever reads must write back to text that
// reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "routing/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = lw::read_history(text);
  if (!first) return 0;
  auto again = lw::read_history(lw::to_pretty_json(*first));
  if (!again || !(*again == *first)) std::abort();
  return 0;
}
