// One routing decision for a link that only the last of 1,000 rules matches: the decision
// alone (cleaning, the URL check, the rules), and the whole route handler with a no-op
// launch and the history write, without and with its flush to stable storage.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "routing/clean.h"
#include "routing/data_files.h"
#include "routing/launch.h"
#include "routing/routing.h"
#include "platform/platform.h"

namespace lw {
namespace {

constexpr int kRules = 1000;
const char* kLink = "https://www.target.example/docs/page?id=42&utm_source=mail&utm_medium=email#top";

class NullHost : public Host {
 public:
  void emit(std::string_view, std::string_view, std::string_view) override {}
  std::optional<CursorPos> cursor_position() override { return CursorPos{}; }
  void start_picker_rescan() override {}
};

// Half app rules for other applications, half site rules for other domains, and the one
// site rule that matches last, so every rule is looked at.
AppState make_state() {
  AppState s;
  for (int i = 0; i < kRules - 1; ++i) {
    Condition when = i % 2 ? Condition::app("app" + std::to_string(i) + ".exe", "App")
                           : Condition::site("site" + std::to_string(i) + ".example");
    s.config.rules.push_back(Rule{"r" + std::to_string(i), when, "chrome:Default", true});
  }
  s.config.rules.push_back(Rule{"last", Condition::site("target.example"), "firefox:work", true});
  s.config.knownApps.push_back(KnownApp{"slack.exe", "Slack", "C:\\Slack\\slack.exe"});
  for (const char* id : {"chrome:Default", "firefox:work"}) {
    s.targets.push_back(Target{id, "test", "Browser", "Work", std::nullopt, "/usr/bin/true", {"-P", "work"},
                               "#000000", std::nullopt, std::nullopt});
  }
  for (std::uint64_t i = 0; i < kHistoryLimit; ++i) {
    s.history.push_back(HistoryItem{i, "https://old.example/" + std::to_string(i), std::nullopt, "chrome:Default",
                                    "Browser · Work", "site"});
  }
  return s;
}

const std::optional<SourceApp> kSource = SourceApp{"slack.exe", "C:\\Slack\\slack.exe", "Slack"};

void BM_RoutingDecision(benchmark::State& bench) {
  AppState s = make_state();
  for (auto _ : bench) {
    std::string link = clean_link(kLink);
    bool routable = is_routable_link(link);
    auto match = route_decision(s.config, kSource, link);
    benchmark::DoNotOptimize(routable);
    benchmark::DoNotOptimize(match);
  }
}
BENCHMARK(BM_RoutingDecision)->Unit(benchmark::kMicrosecond);

void route_with_history(benchmark::State& bench, bool flush) {
  auto dir = std::filesystem::temp_directory_path() / ("lw-routing-bench-" + std::to_string(platform::unix_now()));
  platform::set_env("APPDATA", dir.string());
  set_flush_data_files(flush);
  set_launcher({[](const std::string&, const std::vector<std::string>&) -> Status { return {}; }});
  SharedState state{make_state()};
  NullHost host;
  for (auto _ : bench) handle_incoming_link(App{state, host}, kLink, kSource, false);
  if (state.state.history.front().via != "site") bench.SkipWithError("the link was not routed by the last rule");
  set_launcher({});
  set_flush_data_files(true);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void BM_RouteAndWriteHistory(benchmark::State& bench) { route_with_history(bench, false); }
BENCHMARK(BM_RouteAndWriteHistory)->Unit(benchmark::kMicrosecond);

void BM_RouteAndFlushHistory(benchmark::State& bench) { route_with_history(bench, true); }
BENCHMARK(BM_RouteAndFlushHistory)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lw

BENCHMARK_MAIN();
