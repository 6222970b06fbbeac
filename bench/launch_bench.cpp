// "launch of a target (spawn to exec)": from the call that starts a browser to its exec,
// which has happened when the call returns. Measured in a process shaped like the running
// instance (nine threads, about 100 MB of memory in use), since what a start costs
// depends on the process it starts from. The browser is /bin/true, reaped in the
// background as every launched browser is. The median of the repetitions is the figure:
//   build/linux/bench/launch_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/launch.h"

namespace {

void shape_like_the_instance() {
  static std::unique_ptr<char[]> memory;
  if (memory) return;
  constexpr std::size_t kBytes = 100u << 20;
  memory.reset(new char[kBytes]);
  std::memset(memory.get(), 1, kBytes);
  for (int i = 0; i < 8; ++i) {
    std::thread([] {
      while (true) ::pause();
    }).detach();
  }
}

// One launch at a time, as clicks come: the previous browser has ended and been reaped
// before the next starts, so launches do not queue behind each other for the CPU.
void launch(benchmark::State& state) {
  shape_like_the_instance();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    lw::Status started = lw::platform::start_detached("/bin/true", {"https://example.com/a?b=c"});
    auto end = std::chrono::steady_clock::now();
    if (!started) state.SkipWithError(started.error().c_str());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("launch of a target (spawn to exec)", launch)
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
