// Browsers on disk for discovery tests: executables in a scratch folder (discovery drops
// clients whose executable is missing), with LOCALAPPDATA and APPDATA pointed at scratch
// profile roots.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "discovery/app_info.h"
#include "discovery/exe_icon.h"
#include "platform/platform.h"
#include "support/registry_sandbox.h"
#include "support/test_util.h"

namespace lw::testing {

class DiscoveryFixture {
 public:
  // Without clients, the registry's browser clients are left alone: for tests that read
  // only profile files, which may then run beside those that write clients.
  explicit DiscoveryFixture(bool clients = true)
      : registry_(clients),
        local_("LOCALAPPDATA", path("local")), roaming_("APPDATA", path("roaming")),
        apps_("LW_FIXTURE_APPS", path("apps")) {}

  // A path below the scratch folder; "/" in rel becomes this system's separator.
  std::string path(std::string rel) const {
    for (char& c : rel) {
      if (c == '/') c = platform::kPathSep;
    }
    return dir_.str() + (dir_.str().back() == platform::kPathSep ? "" : std::string(1, platform::kPathSep)) + rel;
  }

  // Creates the file and its folders.
  std::string touch(const std::string& rel, const std::string& content = "") const {
    std::string p = path(rel);
    auto slash = p.find_last_of(platform::kPathSep);
    EXPECT_TRUE(platform::create_dirs(p.substr(0, slash)));
    EXPECT_TRUE(platform::write_file(p, content, false));
    return p;
  }

  std::string mkdir(const std::string& rel) const {
    std::string p = path(rel);
    EXPECT_TRUE(platform::create_dirs(p));
    return p;
  }

  // The icon every target of the browser at exe should carry.
  static std::optional<std::string> icon_of(const std::string& exe) {
    if (auto png = exe_icon_png(exe)) return png_data_url(*png);
    return std::nullopt;
  }

 private:
  TempDir dir_;
  RegistrySandbox registry_;
  ScopedEnv local_;
  ScopedEnv roaming_;
  ScopedEnv apps_;
};

}  // namespace lw::testing
