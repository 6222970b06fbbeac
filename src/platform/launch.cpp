#include "platform/launch.h"

namespace lw::platform {

namespace {

// Backslashes are literal except in a run that ends at a double quote, where each pair
// reads as one backslash and an odd one escapes the quote. Inside quotes the closing
// quote counts as such a quote too.
void append_quoted(std::string& out, std::string_view arg) {
  bool needs_quotes = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
  if (!needs_quotes) {
    out += arg;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  // The first word is read up to the next quote with no escapes at all; a program path
  // cannot hold a quote on Windows, so quoting it whole is always exact.
  std::string out;
  out += '"';
  out += program;
  out += '"';
  for (const std::string& arg : args) {
    out += ' ';
    append_quoted(out, arg);
  }
  return out;
}

}  // namespace lw::platform
