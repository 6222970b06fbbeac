/*
 * Builds the program's fixed-form error lines and writes each to the standard error stream with
 * one fputs of text and line break together.
 */
#include "base/report.h"

#include <cstdio>

namespace lw {

std::string failure_line(std::string_view action, std::string_view reason) {
  std::string line = "Linkward: Could not ";
  line += action;
  // With no reason the line ends at the action, with no colon.
  if (!reason.empty()) {
    line += ": ";
    line += reason;
  }
  return line;
}

void report_failure(std::string_view action, std::string_view reason) {
  write_error_line(failure_line(action, reason));
}

void write_error_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

std::string build_failure_line(std::string_view description) {
  std::string line = "error while building Linkward: ";
  line += description;
  return line;
}

void report_build_failure(std::string_view description) { write_error_line(build_failure_line(description)); }

}  // namespace lw
