// A full discovery: 10 registered browsers (every family with a profile folder, Chrome
// twice) with 20 profiles each, icons off.
#include <benchmark/benchmark.h>

#include <string>

#include "discovery/discovery.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "support/sandbox.h"

namespace {

using lw::platform::RegRoot;
using lw::platform::RegValue;

struct Browser {
  const char* key;
  const char* exe;
  const char* root;  // below the sandbox's local or roaming folder
  bool chromium;
};

// Chrome and Chrome Beta share one profile root. The second write replaces the first with
// identical content.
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

struct Fixture {
  lw::testing::Sandbox sandbox;
  Fixture() {
    int n = 0;
    for (const Browser& b : kBrowsers) {
      // The running n gives each executable its own folder, so the two chrome.exe entries become
      // apps/0 and apps/1. The returned path goes into the open command.
      std::string exe = sandbox.write("apps/" + std::to_string(n++) + "/" + b.exe);
      // Three values are written under this key: its default value, Capabilities\ApplicationName,
      // and shell\open\command holding the quoted executable followed by %1.
      std::string client = std::string("Software\\Clients\\StartMenuInternet\\") + b.key;
      (void)lw::platform::write_registry_value(RegRoot::kLocalMachine, client, std::nullopt,
                                               RegValue::string(b.key));
      (void)lw::platform::write_registry_value(RegRoot::kLocalMachine, client + "\\Capabilities",
                                               "ApplicationName", RegValue::string(b.key));
      (void)lw::platform::write_registry_value(RegRoot::kLocalMachine, client + "\\shell\\open\\command",
                                               std::nullopt, RegValue::string("\"" + exe + "\" %1"));
      // The trailing slash lets profile names be appended directly to the root.
      std::string root = std::string(b.root) + "/";
      if (b.chromium) {
        std::string cache;
        // The profiles are "Default", then "Profile 1" through "Profile 19". Profile i gets the
        // highlight colour -(i * 999), so i = 2 gives -1998. Each profile also gets a 4,096-byte
        // picture file.
        for (int i = 0; i < 20; ++i) {
          const std::string n = std::to_string(i);
          const std::string name = i == 0 ? "Default" : "Profile " + n;
          // Appended piece by piece: GCC 12 takes "literal" + std::string&& for overlapping copies.
          if (i) cache += ',';
          cache.append("\"").append(name).append("\": {\"name\": \"Person ").append(n);
          cache.append("\", \"user_name\": \"p")
              .append(n)
              .append("@example.com\", \"profile_highlight_color\": -");
          cache.append(std::to_string(i * 999)).append("}");
          sandbox.write(root + name + "/Google Profile Picture.png", std::string(4096, 'p'));
        }
        // The comma-joined entries become the object at profile.info_cache in Local State.
        sandbox.write(root + "Local State", "{\"profile\": {\"info_cache\": {" + cache + "}}}");
      } else {
        std::string ini = "[General]\nStartWithLastProfile=1\n";
        // Sections [Profile0] to [Profile19] carry relative paths such as Profiles/p3. No profile
        // folders are created for them.
        for (int i = 0; i < 20; ++i) {
          ini += "[Profile" + std::to_string(i) + "]\nName=profile-" + std::to_string(i) +
                 "\nPath=Profiles/p" + std::to_string(i) + "\n";
        }
        sandbox.write(root + "profiles.ini", ini);
      }
    }
  }
};

void BM_DiscoverTargets(benchmark::State& state) {
  // Built inside the function but outside the timed loop. The setup is redone each time the
  // library calls this function.
  Fixture fx;
  std::size_t count = 0;
  for (auto _ : state) {
    auto targets = lw::discover_targets("C:\\Linkward\\linkward.exe", lw::DiscoverOptions{false});
    // A failed discovery skips the run, and the count for that iteration is 0.
    if (!targets) state.SkipWithError(targets.error().c_str());
    count = targets ? targets->size() : 0;
    benchmark::DoNotOptimize(targets);
  }
  // Reports how many targets the last iteration found.
  state.counters["targets"] = static_cast<double>(count);
}
BENCHMARK(BM_DiscoverTargets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
