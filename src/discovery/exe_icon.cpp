#include "discovery/exe_icon.h"

#include "base/text.h"
#include "discovery/appx_logo.h"
#include "platform/icons.h"

namespace lw {

std::optional<std::string> exe_icon_png(const std::string& path) {
  std::string lower = ascii_lower(path);
  // Packaged applications' executables mostly carry a generic icon; the logo Windows
  // shows for them is the one their manifest declares.
  if (lower.find("\\windowsapps\\") != std::string::npos) {
    if (auto logo = appx::packaged_app_logo(path)) return logo;
  }
  return platform::executable_icon_png(path);
}

}  // namespace lw
