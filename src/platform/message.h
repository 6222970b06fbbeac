// A message to the user from a program that may have no window of its own to show it in.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace lw::platform {

// Shows text under title without waiting for the user. Windows: a warning message box
// (MessageBoxW with MB_ICONWARNING and MB_SETFOREGROUND) on a thread of its own, so that
// the caller's event loop goes on while it is open; an error when that thread cannot be
// started. Elsewhere: "<title>: <text>" as one line on the standard error stream, its
// line breaks turned into spaces.
Status show_message(const std::string& title, const std::string& text);

// The same; closed is called once the user has closed the box, on the box's thread
// (elsewhere once the line is written). Not called when the error is returned.
Status show_message(const std::string& title, const std::string& text, std::function<void()> closed);

// How the user takes the text out of a message shown so, as a paragraph to end its text
// with: a message box copies its whole text on Ctrl+C. "" where nothing needs saying.
extern const char* const kMessageCopyHint;

// Whether show_message writes its text as a line on the standard error stream.
extern const bool kMessageIsErrorLine;

}  // namespace lw::platform
