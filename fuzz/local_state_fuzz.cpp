// Reads arbitrary bytes as a Chromium "Local State": the profile list must come out
// well-formed whatever the file holds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discovery/chromium_profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = lw::parse_local_state(text);
  if (!doc) return 0;
  std::vector<std::string> dirs = lw::chromium_profile_dirs(*doc);
  if (!doc->is_object() || !doc->contains("profile") || !(*doc)["profile"].is_object()) return 0;
  const auto& profile = (*doc)["profile"];
  auto cache = profile.find("info_cache");
  if (cache == profile.end() || !cache->is_object()) return 0;
  for (const lw::ChromiumProfile& p : lw::chromium_profiles(dirs, *cache)) {
    if (!cache->contains(p.dir)) std::abort();
    if (p.color && (p.color->size() != 7 || (*p.color)[0] != '#')) std::abort();
    if (p.account && p.account->empty()) std::abort();
    (void)lw::is_plain_folder_name(p.dir);
  }
  return 0;
}
