// What the running instance costs while it waits and for each link it routes: the real
// program started with --background over data, a registry and a user of its own (the
// recorder is the one browser and the fallback), on the current X display.
//   instance_costs [links] [program]     (default 200, the linkward of this build)
// Prints the idle instance's memory with both pages loaded, counted by standalone_pss
// (beside this program) over the instance and the WebKit processes it started, and the
// CPU time those processes spend per link handed over by the front program.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"
#include "routing/records.h"
#include "support/sandbox.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string comm(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The process and every process it started, depth first.
std::vector<int> tree(int pid) {
  std::vector<int> out{pid};
  std::error_code gone;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
    std::ifstream children(task.path() / "children");
    for (int child; children >> child;) {
      for (int p : tree(child)) out.push_back(p);
    }
  }
  return out;
}

// User and system time of the process so far, its threads that ended included.
double cpu_ms(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

double group_cpu_ms(const std::vector<int>& pids) {
  double sum = 0;
  for (int p : pids) sum += cpu_ms(p);
  return sum;
}

// Waits until the group has spent no CPU time for a whole quiet period.
void settle(const std::vector<int>& pids, std::chrono::milliseconds quiet, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  double before = group_cpu_ms(pids);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(quiet);
    double now = group_cpu_ms(pids);
    if (now == before) return;
    before = now;
  }
}

int run(const std::string& program, const std::vector<std::string>& args, bool wait) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  if (!wait) return pid;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string beside_me(const std::string& name) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "instance_costs needs an X display (bench/desktop.sh gives it one)\n");
    return 2;
  }
  int links = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string linkward = argc > 2 ? argv[2] : LW_LINKWARD_EXE;
  lw::testing::Sandbox dir;
  lw::testing::ScopedEnv recorder("LW_RECORDER_OUT", dir.path("launches.txt"));
  fs::create_directories(dir.data_dir());
  const std::string client = "Software\\Clients\\StartMenuInternet\\Recorder";
  lw::platform::RegValue name{lw::platform::RegValue::Type::kString, "Recorder", 0};
  lw::platform::RegValue command{lw::platform::RegValue::Type::kString, "\"" LW_RECORDER_EXE "\"", 0};
  (void)lw::platform::write_registry_value(lw::platform::RegRoot::kCurrentUser, client, std::nullopt, name);
  (void)lw::platform::write_registry_value(lw::platform::RegRoot::kCurrentUser,
                                           client + "\\shell\\open\\command", std::nullopt, command);
  lw::Config config;
  config.fallback = "exe:" LW_RECORDER_EXE;
  config.onboarded = true;
  config.autostartSet = true;
  (void)lw::platform::write_file(dir.data_file("config.json"), lw::to_pretty_json(config), false);

  int instance = run(linkward, {"--background"}, false);
  if (instance <= 0) return 1;
  // Both pages load and the first rescan runs; then the instance waits.
  std::this_thread::sleep_for(3s);
  settle(tree(instance), 2s, 60s);
  std::this_thread::sleep_for(5s);
  std::vector<int> pids = tree(instance);

  std::string pss =
      beside_me("standalone_pss") + " --top " + (std::getenv("LW_TOP") ? std::getenv("LW_TOP") : "0");
  for (int p : pids) pss += " " + std::to_string(p);
  std::printf("idle instance, both pages loaded, PSS over all its processes (standalone):\n");
  std::fflush(stdout);
  if (std::system(pss.c_str()) != 0) std::printf("  (not measured)\n");

  std::vector<double> before;
  for (int p : pids) before.push_back(cpu_ms(p));
  for (int i = 0; i < links; ++i) {
    run(linkward, {"https://cpu" + std::to_string(i) + ".example.com/page?n=" + std::to_string(i)}, true);
    // Links come one at a time, as clicks do.
    std::this_thread::sleep_for(20ms);
  }
  settle(pids, 1s, 60s);
  double total = 0;
  std::string split;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    double per_link = (cpu_ms(pids[i]) - before[i]) / links;
    total += per_link;
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.2f ms", split.empty() ? "" : ", ", comm(pids[i]).c_str(),
                  per_link);
    split += part;
  }
  std::ifstream launches(dir.path("launches.txt"));
  int launched = 0;
  for (std::string line; std::getline(launches, line);) ++launched;
  std::printf("CPU per routed link, all processes: %.2f ms (%s; %d links, %d opened)\n", total, split.c_str(),
              links, launched);
  kill(instance, SIGTERM);
  waitpid(instance, nullptr, 0);
  return 0;
}
