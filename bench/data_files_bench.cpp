// Loading the three data files at start, and writing the history after a routed link.
#include <benchmark/benchmark.h>

#include "routing/data_files.h"
#include "support/sandbox.h"

namespace {

// Builds 200 history items whose timestamps rise by one per item. Their profile ids cycle through
// five values by i % 5, so item 7 gets "chrome:Profile 2". Every item has the same source app and
// "site" as its last field.
std::vector<lw::HistoryItem> make_history() {
  std::vector<lw::HistoryItem> h;
  for (int i = 0; i < 200; ++i) {
    h.push_back({1700000000u + i, "https://www.example.com/articles/" + std::to_string(i) + "?ref=home",
                 lw::SourceApp{"slack.exe", "C:\\Users\\me\\AppData\\Local\\slack\\slack.exe", "Slack"},
                 "chrome:Profile " + std::to_string(i % 5), "Google Chrome · Work", "site"});
  }
  return h;
}

// Writes a large config, target list and history once into the sandbox. The write results are
// discarded, so a failed write would only show up as a smaller load.
struct Fixture {
  lw::testing::Sandbox sandbox;
  lw::SystemFileSystem disk;
  lw::DataFiles files{disk};
  Fixture() {
    lw::Config c;
    // Odd i gives a site rule and even i an app rule. For example, i = 3 yields
    // "site3.example.com" and i = 4 yields "app4.exe" with "App 4".
    for (int i = 0; i < 1000; ++i) {
      c.rules.push_back(
          {"r" + std::to_string(i),
           i % 2 ? lw::Condition::site("site" + std::to_string(i) + ".example.com")
                 : lw::Condition::app("app" + std::to_string(i) + ".exe", "App " + std::to_string(i)),
           "chrome:Default", true});
    }
    for (int i = 0; i < 500; ++i) {
      c.knownApps.push_back({"app" + std::to_string(i) + ".exe", "App " + std::to_string(i),
                             "C:\\Program Files\\App " + std::to_string(i) + "\\app.exe"});
    }
    std::vector<lw::Target> targets;
    // Each target carries two data URIs with 4,000 and 2,000 characters after the prefix. Over 100
    // targets that is about 600 KB of icon text for the load to parse.
    for (int i = 0; i < 100; ++i) {
      targets.push_back({"chrome:Profile " + std::to_string(i),
                         "chrome",
                         "Google Chrome",
                         "Profile " + std::to_string(i),
                         "user" + std::to_string(i) + "@example.com",
                         "C:\\Program Files\\Google\\Chrome\\chrome.exe",
                         {"--profile-directory=Profile " + std::to_string(i)},
                         "#1a73e8",
                         "data:image/png;base64," + std::string(4000, 'A'),
                         "data:image/png;base64," + std::string(2000, 'B')});
    }
    (void)files.write_config(c);
    (void)files.write_targets(targets);
    (void)files.write_history(make_history());
  }
};

// The function-local static is built on the first call only. The setup therefore stays outside
// every timed loop, and both benchmarks share one sandbox.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LoadAppState(benchmark::State& state) {
  Fixture& f = fixture();
  // Each iteration reads all three files that the fixture wrote.
  for (auto _ : state) benchmark::DoNotOptimize(f.files.load_app_state("C:\\linkward.exe"));
}
BENCHMARK(BM_LoadAppState)->Unit(benchmark::kMillisecond);

void BM_WriteHistory(benchmark::State& state) {
  // Called only so that the fixture and its sandbox exist before this benchmark writes. The return
  // value is not needed.
  fixture();
  // The argument, 0 or 1, decides whether the file system flushes. The label is taken from the
  // same argument.
  lw::SystemFileSystem disk(state.range(0) != 0);
  lw::DataFiles files(disk);
  auto history = make_history();
  for (auto _ : state) benchmark::DoNotOptimize(files.write_history(history));
  state.SetLabel(state.range(0) ? "with flush" : "without flush");
}
BENCHMARK(BM_WriteHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
