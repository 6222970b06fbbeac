#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/launch.h"
#include "platform/platform.h"

extern char** environ;

namespace lw::platform {

namespace {

// Children are reaped by one thread for the life of the process: a browser may run for
// days, and the router must not keep its exit status as a zombie. It waits on a pidfd of
// each child it is given, so only our launches are waited for and the children of other
// parts of the program are left alone.
class Reaper {
 public:
  // False when no pidfd or thread can be had (a kernel before 5.3): the caller then
  // reaps the child by other means.
  bool add(pid_t pid) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    std::lock_guard lock(mutex_);
    if (!started_ && !start()) {
      ::close(pidfd);
      return false;
    }
    incoming_.push_back({pid, pidfd});
    std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    return true;
  }

 private:
  struct Child {
    pid_t pid;
    int pidfd;
  };

  bool start() {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      ::close(wake_);
      wake_ = -1;
      return false;
    }
    started_ = true;
    return true;
  }

  [[noreturn]] void run() {
    // Signals meant for the program go to the threads that handle them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::vector<Child> children;
    std::vector<pollfd> fds;
    while (true) {
      fds.assign(1, pollfd{wake_, POLLIN, 0});
      for (const Child& c : children) fds.push_back(pollfd{c.pidfd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      // A pidfd is readable once its process has ended; fds[i + 1] is children[i]'s.
      for (std::size_t i = children.size(); i-- > 0;) {
        if (fds[i + 1].revents == 0) continue;
        while (::waitpid(children[i].pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(children[i].pidfd);
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        (void)::read(wake_, &count, sizeof count);
        std::lock_guard lock(mutex_);
        children.insert(children.end(), incoming_.begin(), incoming_.end());
        incoming_.clear();
      }
    }
  }

  std::mutex mutex_;
  bool started_ = false;
  int wake_ = -1;
  std::vector<Child> incoming_;
};

// Never destroyed: its thread may still be waiting while the process exits.
Reaper& reaper() {
  static Reaper* instance = new Reaper;
  return *instance;
}

// Children that neither the reaper nor a thread of their own could take; collected at
// the next launch.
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

void reap_in_background(pid_t pid) {
  if (reaper().add(pid)) return;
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

// What the child needs, prepared by the parent: between clone and exec the child may
// only make system calls.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int null_fd;
  int max_fd;
  int error;  // written by a child whose exec failed
};

// Runs in the child, in the parent's memory, while the parent waits: no allocation, no
// locks, no library state. Every signal is blocked on entry.
__attribute__((no_sanitize_address)) int child_main(void* arg) {
  auto* plan = static_cast<ChildPlan*>(arg);
  // A handler of ours must never run here, and the browser starts with no disposition of
  // ours, ignored ones included.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &dfl, nullptr);
  }
  ::setsid();
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(plan->null_fd, fd) < 0) {
      plan->error = errno;
      ::_exit(127);
    }
  }
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
    for (int fd = 3; fd < plan->max_fd; ++fd) (void)::close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan->program, plan->argv, plan->envp);
  plan->error = errno;
  ::_exit(127);
}

// What keep_launch_environment took, never freed; null until then, when a launch gets the
// process's environment as it is.
std::atomic<char**> g_launch_environment{nullptr};

// One child is started at a time: they share the stack below.
std::mutex g_spawn_mutex;
alignas(64) char g_child_stack[64 * 1024];
int g_null_fd = -1;

}  // namespace

void keep_launch_environment() {
  if (g_launch_environment.load(std::memory_order_acquire)) return;
  std::size_t count = 0;
  while (environ && environ[count]) ++count;
  auto** copy = new char*[count + 1];
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t size = std::strlen(environ[i]) + 1;
    copy[i] = new char[size];
    std::memcpy(copy[i], environ[i], size);
  }
  copy[count] = nullptr;
  g_launch_environment.store(copy, std::memory_order_release);
}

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

  std::lock_guard lock(g_spawn_mutex);
  if (g_null_fd < 0) {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return Error{last_error_text()};
    // Above the standard streams, so that each of them is a real copy in the child.
    g_null_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (g_null_fd < 0) return Error{last_error_text()};
  }
  rlimit files{};
  int max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                   ? static_cast<int>(files.rlim_cur)
                   : 65536;
  char** kept = g_launch_environment.load(std::memory_order_acquire);
  ChildPlan plan{program.c_str(), argv.data(), kept ? kept : environ, g_null_fd, max_fd, 0};

  // The child shares our memory and this thread waits until it has called exec (or
  // failed to): the cheapest start there is, with no copy of our address space. Signals
  // stay blocked across the clone so that none reaches the child before it has reset
  // every handler.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid =
      ::clone(child_main, g_child_stack + sizeof g_child_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  if (pid < 0) return Error{system_error_text(clone_error)};
  if (plan.error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error{system_error_text(plan.error)};
  }
  reap_in_background(pid);
  return {};
}

}  // namespace lw::platform
