// Browsers on disk for discovery tests: a sandbox whose "apps" folder holds the
// executables (discovery drops clients whose executable is missing) and whose local and
// roaming folders hold the profiles.
#pragma once

#include <optional>
#include <string>

#include "discovery/app_info.h"
#include "discovery/exe_icon.h"
#include "support/sandbox.h"
#include "support/test_util.h"

namespace lw::testing {

class DiscoveryFixture : public Sandbox {
 public:
  // Without clients, the registry's browser clients are left alone: for tests that read
  // only profile files, which may then run beside those that write clients.
  explicit DiscoveryFixture(bool clients = true)
      : Sandbox(clients ? Clients::kCleared : Clients::kKept), apps_("LW_FIXTURE_APPS", path("apps")) {}

  // The icon every target of the browser at exe should carry.
  static std::optional<std::string> icon_of(const std::string& exe) {
    if (auto png = exe_icon_png(exe)) return png_data_url(*png);
    return std::nullopt;
  }

 private:
  ScopedEnv apps_;
};

}  // namespace lw::testing
