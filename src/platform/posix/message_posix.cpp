#include "platform/message.h"

#include "base/report.h"

namespace lw::platform {

const char* const kMessageCopyHint = "";
const bool kMessageIsErrorLine = true;

Status show_message(const std::string& title, const std::string& text) {
  std::string line = title + ": ";
  // Paragraphs become one line: a blank line between them adds no second space.
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      space = true;
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  write_error_line(line);
  return {};
}

Status show_message(const std::string& title, const std::string& text, std::function<void()> closed) {
  Status shown = show_message(title, text);
  if (shown && closed) closed();
  return shown;
}

}  // namespace lw::platform
