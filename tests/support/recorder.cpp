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
namespace {

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::FILE* open_append() {
  const char* path = std::getenv("LW_RECORDER_OUT");
  return path ? std::fopen(path, "ab") : nullptr;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  nlohmann::json args = arguments(argc, argv);
  std::string line = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::FILE* f = open_append();
  if (!f) return 1;
  // One write of the whole line, so records of several launches never interleave.
  bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : 1;
}
