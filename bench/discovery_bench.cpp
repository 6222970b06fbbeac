// A full discovery: 10 registered browsers (every family with a profile folder, Chrome
// twice) with 20 profiles each, icons off.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "discovery/discovery.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;
using lw::platform::RegRoot;
using lw::platform::RegValue;

struct Browser {
  const char* key;
  const char* exe;
  const char* root;  // below the fixture's local or roaming folder
  bool chromium;
};

constexpr Browser kBrowsers[] = {
    {"Google Chrome", "chrome.exe", "local/Google/Chrome/User Data", true},
    {"Chrome Beta", "chrome.exe", "local/Google/Chrome/User Data", true},
    {"Microsoft Edge", "msedge.exe", "local/Microsoft/Edge/User Data", true},
    {"Brave", "brave.exe", "local/BraveSoftware/Brave-Browser/User Data", true},
    {"Vivaldi", "vivaldi.exe", "local/Vivaldi/User Data", true},
    {"Chromium", "chromium.exe", "local/Chromium/User Data", true},
    {"Firefox", "firefox.exe", "roaming/Mozilla/Firefox", false},
    {"Zen", "zen.exe", "roaming/zen", false},
    {"LibreWolf", "librewolf.exe", "roaming/librewolf", false},
    {"Waterfox", "waterfox.exe", "roaming/Waterfox", false},
};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  (void)lw::platform::write_file(p.string(), text, false);
}

struct Fixture {
  fs::path dir;
  Fixture() {
    dir = fs::temp_directory_path() / ("lw-bench-discovery-" + std::to_string(lw::platform::unix_now()));
    fs::create_directories(dir);
    lw::platform::set_env("LINKWARD_REGISTRY", (dir / "registry.json").string());
    lw::platform::set_env("LOCALAPPDATA", (dir / "local").string());
    lw::platform::set_env("APPDATA", (dir / "roaming").string());
    int n = 0;
    for (const Browser& b : kBrowsers) {
      fs::path exe = dir / "apps" / std::to_string(n++) / b.exe;
      write(exe, "");
      std::string client = std::string("Software\\Clients\\StartMenuInternet\\") + b.key;
      (void)lw::platform::write_registry_value(RegRoot::LocalMachine, client, std::nullopt, RegValue::string(b.key));
      (void)lw::platform::write_registry_value(RegRoot::LocalMachine, client + "\\Capabilities", "ApplicationName",
                                               RegValue::string(b.key));
      (void)lw::platform::write_registry_value(RegRoot::LocalMachine, client + "\\shell\\open\\command",
                                               std::nullopt, RegValue::string("\"" + exe.string() + "\" %1"));
      fs::path root = dir / b.root;
      if (b.chromium) {
        std::string cache;
        for (int i = 0; i < 20; ++i) {
          std::string name = i == 0 ? "Default" : "Profile " + std::to_string(i);
          cache += (i ? "," : "") + ("\"" + name + "\": {\"name\": \"Person " + std::to_string(i) +
                                     "\", \"user_name\": \"p" + std::to_string(i) +
                                     "@example.com\", \"profile_highlight_color\": -" + std::to_string(i * 999) + "}");
          write(root / name / "Google Profile Picture.png", std::string(4096, 'p'));
        }
        write(root / "Local State", "{\"profile\": {\"info_cache\": {" + cache + "}}}");
      } else {
        std::string ini = "[General]\nStartWithLastProfile=1\n";
        for (int i = 0; i < 20; ++i) {
          ini += "[Profile" + std::to_string(i) + "]\nName=profile-" + std::to_string(i) + "\nPath=Profiles/p" +
                 std::to_string(i) + "\n";
        }
        write(root / "profiles.ini", ini);
      }
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_DiscoverTargets(benchmark::State& state) {
  Fixture fx;
  std::size_t count = 0;
  for (auto _ : state) {
    auto targets = lw::discover_targets("C:\\Linkward\\linkward.exe", lw::DiscoverOptions{false});
    if (!targets) state.SkipWithError(targets.error().c_str());
    count = targets ? targets->size() : 0;
    benchmark::DoNotOptimize(targets);
  }
  state.counters["targets"] = static_cast<double>(count);
}
BENCHMARK(BM_DiscoverTargets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
