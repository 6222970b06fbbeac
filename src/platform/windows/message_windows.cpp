/*
 * Shows a warning message box on a detached thread of its own, so the caller never waits for the
 * user. The optional callback runs on that thread once the box is closed.
 */
#include "platform/message.h"

#include <windows.h>

#include <system_error>
#include <utility>
#include <thread>

#include "platform/windows/wide.h"

namespace lw::platform {

const char* const kMessageCopyHint = "\n\nCtrl+C copies this message, links and all.";
const bool kMessageIsErrorLine = false;

Status show_message(const std::string& title, const std::string& text) {
  return show_message(title, text, {});
}

Status show_message(const std::string& title, const std::string& text, std::function<void()> closed) {
  try {
    // The title and text are converted and moved into the thread, which owns them. std::thread
    // reports a failure to start as system_error.
    std::thread([title = to_wide(title), text = to_wide(text), closed = std::move(closed)] {
      MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
      if (closed) closed();
    }).detach();
  } catch (const std::system_error& e) {
    return Error{e.what()};
  }
  return {};
}

}  // namespace lw::platform
