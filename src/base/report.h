// The lines the program writes to its standard error stream, all of one form, so that a
// reader of a log (or a test) finds each failure the same way.
#pragma once

#include <string>
#include <string_view>

namespace lw {

// "Linkward: Could not <action>", then ": <reason>" when there is one: the line
// report_failure writes.
std::string failure_line(std::string_view action, std::string_view reason = {});

// Writes failure_line and a line break to the standard error stream in one piece, so that
// lines from several threads never mix.
void report_failure(std::string_view action, std::string_view reason = {});

}  // namespace lw
