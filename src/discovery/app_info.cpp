/*
 * Builds page-facing application records with icons cached by executable path, and encodes PNG
 * bytes as a Base64 data URL.
 */
#include "discovery/app_info.h"

#include "discovery/exe_icon.h"

namespace lw {

AppInfo make_app_info(AppState& state, const std::string& exe, const std::string& name,
                      const std::string& path) {
  AppInfo info{exe, name, std::nullopt};
  auto it = state.icon_cache.find(path);
  if (it != state.icon_cache.end()) {
    info.icon = it->second;
    return info;
  }
  // The cache key is the path, so two entries sharing an exe name but not a path extract
  // separately.
  if (auto png = exe_icon_png(path)) info.icon = png_data_url(*png);
  state.icon_cache.emplace(path, info.icon);
  return info;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per started group of three bytes: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    // One leftover byte yields two characters and two '=' signs; two leftover bytes yield three
    // characters and one '='.
    unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string png_data_url(std::string_view bytes) { return "data:image/png;base64," + base64_encode(bytes); }

}  // namespace lw
