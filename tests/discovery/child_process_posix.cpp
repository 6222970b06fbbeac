/*
 * Starts and kills test helper processes on POSIX: start_child spawns the program with the
 * caller's environment, and kill_child sends SIGKILL and then reaps the child.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "child_process.h"

extern char** environ;

namespace lw::testing {

std::optional<ChildProcess> start_child(const std::string& exe, const std::vector<std::string>& args) {
  // argv[0] is the program path. The pointers borrow from exe and args, which stay alive for the
  // whole spawn call.
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  return ChildProcess{static_cast<std::uint32_t>(pid), 0};
}

void kill_child(ChildProcess& child) {
  if (child.pid == 0) return;
  ::kill(static_cast<pid_t>(child.pid), SIGKILL);
  ::waitpid(static_cast<pid_t>(child.pid), nullptr, 0);
  // Zeroing pid turns a second call into a no-op.
  child.pid = 0;
}

}  // namespace lw::testing
