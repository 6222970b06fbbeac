// Reads arbitrary bytes as a Firefox "profiles.ini": every name is part of one line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discovery/firefox_profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  auto names = lw::firefox_profile_names(text);
  if (names.size() > lines) std::abort();
  for (const std::string& n : names) {
    if (n.find('\n') != std::string::npos || text.find("Name=" + n) == std::string_view::npos) std::abort();
  }
  return 0;
}
