// The routing figures, each under the name it is quoted by:
//   "routing decision over N rules": one decision as the route handler makes it (cleaning,
//     the URL check, the rules through the state's rule index, the fallback) for a link
//     that only the last rule matches, N from 1,000 to 100,000; beside it the same
//     decision looking at every rule in turn, as the rules were matched before the index.
//   "routing with the history write (no flush)": the whole route handler for that link
//     over 1,000 rules with 200 entries of history (57 KB of JSON), a launcher that starts
//     nothing, and history.json written without its flush to stable storage; "(flush)"
//     with it, as the program writes. Both write into the temporary folder, on disk as the
//     data folder is, so they carry the file system's cost of replacing a file; the
//     variant "data folder in memory" writes into /dev/shm and leaves mostly ours.
// Run the Release build; the median of the repetitions is the figure to read:
//   build/linux/bench/routing_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "routing/clean.h"
#include "routing/data_files.h"
#include "routing/launch.h"
#include "routing/routing.h"
#include "support/sandbox.h"

namespace lw {
namespace {

const char* kLink = "https://www.target.example/docs/page?id=42&utm_source=mail&utm_medium=email#top";
const std::optional<SourceApp> kSource = SourceApp{"slack.exe", "C:\\Slack\\slack.exe", "Slack"};

class NullHost : public Host {
 public:
  void emit(std::string_view, std::string_view, std::string_view) override {}
  std::optional<CursorPos> cursor_position() override { return CursorPos{}; }
  void start_picker_rescan(const App&) override {}
  AppInfo source_info(AppState&, const SourceApp& source) override {
    return AppInfo{source.exe, source.name, {}};
  }
  bool pages_available() override { return true; }
  void link_not_opened(const std::string&, const std::string&) override {}
};

class NullLauncher : public Launcher {
 public:
  Status start(const std::string&, const std::vector<std::string>&) override { return {}; }
};

// Half app rules for other applications, half site rules for other domains, and the one
// site rule that matches last, so that a scan looks at every rule.
AppState make_state(int rules) {
  AppState s;
  // Names appended piece by piece: GCC 12 takes "literal" + std::string&& for overlapping copies.
  auto numbered = [](std::string prefix, auto i, std::string_view suffix) {
    return prefix.append(std::to_string(i)).append(suffix);
  };
  for (int i = 0; i < rules - 1; ++i) {
    Condition when = i % 2 ? Condition::app(numbered("app", i, ".exe"), "App")
                           : Condition::site(numbered("site", i, ".example"));
    s.config.rules.push_back(Rule{numbered("r", i, ""), when, "chrome:Default", true});
  }
  s.config.rules.push_back(Rule{"last", Condition::site("target.example"), "firefox:work", true});
  s.config.knownApps.push_back(KnownApp{"slack.exe", "Slack", "C:\\Slack\\slack.exe"});
  for (const char* id : {"chrome:Default", "firefox:work"}) {
    s.targets.push_back(Target{id,
                               "test",
                               "Browser",
                               "Work",
                               std::nullopt,
                               "/usr/bin/true",
                               {"-P", "work"},
                               "#000000",
                               std::nullopt,
                               std::nullopt});
  }
  for (std::uint64_t i = 0; i < kHistoryLimit; ++i) {
    s.history.push_back(HistoryItem{1700000000 + i,
                                    numbered("https://www.example.com/articles/", i, "?ref=home"), kSource,
                                    "chrome:Default", "Browser \u00b7 Work", "site"});
  }
  return s;
}

void decision(benchmark::State& bench, int rules, bool indexed) {
  AppState s = make_state(rules);
  const RuleIndex& index = rule_index(s);
  for (auto _ : bench) {
    ParsedLink link = clean_parsed_link(parse_link(kLink));
    bool routable = link.url && is_routable_link(*link.url);
    auto match = indexed ? route_decision(index, s.config, kSource, *link.url)
                         : route_decision(s.config, kSource, link.text);
    benchmark::DoNotOptimize(routable);
    benchmark::DoNotOptimize(match);
    if (!match || match->target != "firefox:work")
      bench.SkipWithError("the link was not routed by the last rule");
  }
}

void route_with_history(benchmark::State& bench, bool flush, std::filesystem::path folder) {
  testing::Sandbox sandbox(testing::Sandbox::Clients::kKept, folder);
  SystemFileSystem disk(flush);
  DataFiles files(disk);
  NullLauncher launcher;
  NullHost host;
  SharedState state{make_state(1000)};
  App app{state, host, files, launcher};
  for (auto _ : bench) handle_incoming_link(app, kLink, kSource, false);
  if (state.state.history.front().via != "site")
    bench.SkipWithError("the link was not routed by the last rule");
}

void register_all() {
  for (int rules : {1000, 10000, 30000, 100000}) {
    std::string n = std::to_string(rules);
    benchmark::RegisterBenchmark(("routing decision over " + n + " rules").c_str(), decision, rules, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("routing decision over " + n + " rules, every rule looked at").c_str(),
                                 decision, rules, false)
        ->Unit(benchmark::kMicrosecond);
  }
  const auto temp = std::filesystem::temp_directory_path();
  benchmark::RegisterBenchmark("routing with the history write (no flush)", route_with_history, false, temp)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("routing with the history write (flush)", route_with_history, true, temp)
      ->Unit(benchmark::kMicrosecond);
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) {
    benchmark::RegisterBenchmark("routing with the history write (no flush, data folder in memory)",
                                 route_with_history, false, std::filesystem::path("/dev/shm"))
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace
}  // namespace lw

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  lw::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
