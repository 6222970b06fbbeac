/*
 * Answers process questions from /proc, gives no file descriptions on Linux, and replaces the
 * running program through execv.
 */
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/process.h"

namespace lw::platform {

// pid 0 gives nullopt without a lookup; readlink adds no NUL, so the length it returns sizes the
// string.
std::optional<std::string> process_image_path(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // A full buffer may have cut the path short.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// Linux executables carry no version resource.
std::optional<std::string> file_description(const std::string&) { return std::nullopt; }

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

// argv[0] is the program path; execv returns only on failure, so reaching the return means the
// exec failed.
Status become_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return Error{last_error_text()};
}

}  // namespace lw::platform
