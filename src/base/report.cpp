#include "base/report.h"

#include <cstdio>

namespace lw {

std::string failure_line(std::string_view action, std::string_view reason) {
  std::string line = "Linkward: Could not ";
  line += action;
  if (!reason.empty()) {
    line += ": ";
    line += reason;
  }
  return line;
}

void report_failure(std::string_view action, std::string_view reason) {
  std::string line = failure_line(action, reason) + '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace lw
