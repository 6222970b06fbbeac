// The lines the program writes to its standard error stream, all of one form, so that a
// reader of a log (or a test) finds each failure the same way. Two texts are held word for
// word instead and never go through report_failure: the error of a launch that failed on
// the routing path, written as it is with write_error_line, and the line of a start that
// cannot build the application (report_build_failure).
#pragma once

#include <string>
#include <string_view>

namespace lw {

// "Linkward: Could not <action>", then ": <reason>" when there is one: the line
// report_failure writes.
std::string failure_line(std::string_view action, std::string_view reason = {});

// Writes failure_line and a line break to the standard error stream.
void report_failure(std::string_view action, std::string_view reason = {});

// Writes text and a line break to the standard error stream in one piece, so that lines
// from several threads never mix.
void write_error_line(std::string_view text);

// The exit status of a start that cannot build the application: its desktop shell is
// missing, cannot be loaded or cannot open its desktop.
inline constexpr int kBuildFailedStatus = 101;

// "error while building Linkward: <description>", the shell's description of what failed.
std::string build_failure_line(std::string_view description);

// Writes build_failure_line and a line break to the standard error stream.
void report_build_failure(std::string_view description);

}  // namespace lw
