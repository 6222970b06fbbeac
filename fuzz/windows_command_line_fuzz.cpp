// Arbitrary bytes split at 0xFF into a program path and its arguments: the Windows command
// line made of them, read back by the rules Microsoft documents for CommandLineToArgvW,
// gives exactly that program and those arguments, so that no link can end its argument
// early and add a browser switch of its own. A program path cannot hold a double quote on
// Windows; such a path is replaced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launch.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// CommandLineToArgvW: the program name runs to the next quote when it opens with one, else
// to the first blank, with no escapes at all. After it, blanks outside quotes separate the
// arguments; 2n backslashes and a quote give n backslashes and turn quoting on or off,
// 2n+1 backslashes and a quote give n backslashes and a literal quote, and backslashes
// before anything else are themselves. Blanks at the end give no argument.
std::vector<std::string> command_line_to_argv(std::string_view line) {
  std::vector<std::string> argv;
  std::size_t at = 0;
  std::string program;
  if (!line.empty() && line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    program =
        std::string(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    at = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (at < line.size() && !blank(line[at])) program += line[at++];
  }
  argv.push_back(program);
  for (;;) {
    while (at < line.size() && blank(line[at])) ++at;
    if (at == line.size()) break;
    std::string arg;
    bool quoted = false;
    while (at < line.size() && (quoted || !blank(line[at]))) {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == '\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        arg.append(backslashes, '\\');
        if (at < line.size() && (quoted || !blank(line[at]))) arg += line[at++];
      }
    }
    argv.push_back(std::move(arg));
  }
  return argv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\xff', start)) != std::string_view::npos; start = end + 1) {
    fields.emplace_back(bytes.substr(start, end - start));
  }
  fields.emplace_back(bytes.substr(start));
  // The line ends at its first zero character, as every string of the system does.
  for (std::string& f : fields) f = f.substr(0, f.find('\0'));
  std::string program = fields[0];
  if (program.find('"') != std::string::npos) program = "C:\\Program Files\\Browser\\browser.exe";
  const std::vector<std::string> args(fields.begin() + 1, fields.end());

  std::vector<std::string> expected{program};
  expected.insert(expected.end(), args.begin(), args.end());
  check(command_line_to_argv(lw::platform::windows_command_line(program, args)) == expected);
  return 0;
}
