#include "discovery/exe_icon.h"

#include "discovery/appx_logo.h"
#include "platform/icons.h"

namespace lw {

std::optional<std::string> exe_icon_png(const std::string& path) {
  std::string lower = path;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Packaged applications' executables mostly carry a generic icon; the logo Windows
  // shows for them is the one their manifest declares.
  if (lower.find("\\windowsapps\\") != std::string::npos) {
    if (auto logo = appx::packaged_app_logo(path)) return logo;
  }
  return platform::executable_icon_png(path);
}

}  // namespace lw
