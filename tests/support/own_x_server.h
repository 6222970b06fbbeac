// An Xvfb of a test's own (POSIX), for tests that need a display no other test uses or
// one they can end and start again.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace lw::testing {

// Xvfb listening on its local sockets alone, quiet, on display ":<number>" or on a free
// one when number is empty, with server_args after its own; it is ended when this is.
// number() is empty when the server did not start.
class OwnXServer {
 public:
  explicit OwnXServer(const std::vector<std::string>& server_args, const std::string& number = "") {
    int ready[2];
    if (::pipe(ready) != 0) return;
    std::vector<std::string> args = {"/usr/bin/Xvfb"};
    if (!number.empty()) args.push_back(":" + number);
    args.insert(args.end(), {"-displayfd", std::to_string(ready[1]), "-nolisten", "tcp"});
    args.insert(args.end(), server_args.begin(), server_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    for (int fd : {1, 2}) posix_spawn_file_actions_addopen(&quiet, fd, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &quiet, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&quiet);
    ::close(ready[1]);
    char c;
    while (pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number_ += c;
    ::close(ready[0]);
  }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;
  ~OwnXServer() { stop(); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& number() const { return number_; }

 private:
  pid_t pid_ = -1;
  std::string number_;
};

}  // namespace lw::testing
