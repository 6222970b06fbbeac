// Runs a program to its end, as a shell would start it, and gives its exit status.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/launch.h"
#include "platform/windows/wide.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// Lets posix_spawn below hand the child this process's current environment, so variables a test
// has set in its own process reach the program it starts.
extern char** environ;
#endif

namespace lw::testing {

// -1 when it cannot be started. With stderr_path, what the program writes to its standard
// error stream goes to that file.
inline int run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& stderr_path = {}) {
#ifdef _WIN32
  // CreateProcessW may modify the command line it is given, so it gets the writable buffer of this
  // local string rather than a constant.
  std::wstring line = platform::to_wide(platform::windows_command_line(program, args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE err = INVALID_HANDLE_VALUE;
  if (!stderr_path.empty()) {
    // The handle is made inheritable so the child can use it as its standard error; CREATE_ALWAYS
    // empties a file left by an earlier run.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    err = CreateFileW(platform::to_wide(stderr_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (err == INVALID_HANDLE_VALUE) return -1;
    // With STARTF_USESTDHANDLES the child takes all three handles from si, so input and output are
    // set to this process's own.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = err;
  }
  PROCESS_INFORMATION pi{};
  // Handles are inherited only when a standard error file was opened.
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, err != INVALID_HANDLE_VALUE, 0,
                                nullptr, nullptr, &si, &pi);
  // The child holds its own inherited copy, so the parent's can be closed before the wait.
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (!started) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
#else
  std::vector<char*> argv;
  // The program path doubles as argv[0]; the casts only fit posix_spawn's parameter type, and the
  // strings are not changed.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stderr_path.empty()) {
    // The file is opened onto descriptor 2 in the child only, created or emptied.
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: program must be a path, since PATH is not searched.
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A program ended by a signal gives -1; exit(3) gives 3.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace lw::testing
