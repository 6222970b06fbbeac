// lw_recorder: a stand-in browser for launch tests. Each run appends one line to the file
// named by the environment variable LW_RECORDER_OUT: a compact JSON array of its
// arguments (without the program name), as UTF-8. Without the variable it records nothing.
//
// Use from a test's <name>.cmake (the target exists in both builds):
//   lw_native_path(recorder "$<TARGET_FILE:lw_recorder>")
//   add_dependencies(<test> lw_recorder)
//   target_compile_definitions(<test> PRIVATE LW_RECORDER_EXE="${recorder}")
// In the test, set LW_RECORDER_OUT (platform::set_env) before launching; the launched
// process inherits it. Launches are detached: poll the file until the expected lines appear.
// The exit code is 0 when the line was written, 1 otherwise.
// With LW_RECORDER_ENV naming a folder (POSIX builds), each run first leaves its whole
// environment there, in a file of its own: each entry in the order it got them, ended by a
// NUL; the line is written only once that file is complete.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// main's narrow argv is in the ANSI code page; the wide command line is what was sent.
std::vector<std::string> arguments(int, char**) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 1; argv && i < argc; ++i) out.push_back(utf8(argv[i]));
  LocalFree(argv);
  return out;
}

std::FILE* open_append() {
  const wchar_t* path = _wgetenv(L"LW_RECORDER_OUT");
  return path ? _wfopen(path, L"ab") : nullptr;
}

}  // namespace
#else
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace {

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::FILE* open_append() {
  const char* path = std::getenv("LW_RECORDER_OUT");
  return path ? std::fopen(path, "ab") : nullptr;
}

bool record_environment() {
  const char* folder = std::getenv("LW_RECORDER_ENV");
  if (!folder) return true;
  std::string text;
  for (char** entry = environ; *entry; ++entry) text.append(*entry).push_back('\0');
  std::string path = std::string(folder) + "/env.XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
  if (!record_environment()) return 1;
#endif
  nlohmann::json args = arguments(argc, argv);
  std::string line = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::FILE* f = open_append();
  if (!f) return 1;
  // One write of the whole line, so records of several launches never interleave.
  bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : 1;
}
