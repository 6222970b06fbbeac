#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/launch.h"
#include "platform/platform.h"

extern char** environ;

namespace lw::platform {

namespace {

// Children whose reaper thread could not be started; collected at the next launch.
std::mutex g_unreaped_mutex;
std::vector<pid_t> g_unreaped;

void* reap(void* arg) {
  pid_t pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(arg));
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

void reap_leftovers() {
  std::lock_guard lock(g_unreaped_mutex);
  std::erase_if(g_unreaped, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// A browser may run for days; a small detached thread waits for it so that the router,
// which runs for the whole session, never keeps its exit status as a zombie. Only this
// pid is waited for, so children of other parts of the program are left alone.
void reap_in_background(pid_t pid) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, reap, reinterpret_cast<void*>(static_cast<std::intptr_t>(pid)));
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::lock_guard lock(g_unreaped_mutex);
    g_unreaped.push_back(pid);
  }
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

Status start_detached(const std::string& program, const std::vector<std::string>& args) {
  reap_leftovers();
  // An embedded NUL would silently cut an argument short.
  if (has_nul(program)) return Error{system_error_text(EINVAL)};
  for (const std::string& a : args) {
    if (has_nul(a)) return Error{system_error_text(EINVAL)};
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors opened without close-on-exec elsewhere in the program stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error{system_error_text(rc)};
  reap_in_background(pid);
  return {};
}

}  // namespace lw::platform
