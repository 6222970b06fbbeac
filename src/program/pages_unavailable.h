// What the running instance does when the shell cannot show the windows' pages: it goes on
// routing links without the picker and tells the user once what is missing.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "program/shell_host.h"
#include "routing/host.h"
#include "shell/shell.h"

namespace lw {

struct UserMessage {
  std::string title;
  std::string text;
};

// What the user is told: what is missing or failed (with the system's detail), where to
// get the web engine when it is missing, and what happens to links meanwhile.
// data_folder_writable says whether the engine could have stored its data.
UserMessage pages_unavailable_message(const PagesUnavailable& why, const std::string& data_folder,
                                      bool data_folder_writable);

// Whether a file can be made in folder (made first when missing); the probe is removed.
bool folder_writable(const std::string& folder);

using TellUser = std::function<void(const UserMessage& message)>;

// Links that could be opened nowhere, told one message box at a time: those that come while
// a box is up wait, and the next box, once that one is closed, names them all.
class UnopenedLinks {
 public:
  // Shows the message and calls closed once the user has closed it; an error when it
  // cannot be shown, and then closed is not called.
  using Show = std::function<Status(const UserMessage& message, std::function<void()> closed)>;

  // show must outlive every box it shows, and so must this.
  explicit UnopenedLinks(Show show) : show_(std::move(show)) {}
  UnopenedLinks(const UnopenedLinks&) = delete;
  UnopenedLinks& operator=(const UnopenedLinks&) = delete;

  // From any thread; returns without waiting for the box.
  void tell(std::string link, std::string why);

 private:
  // Shows what waits, unless nothing does or a box is up already.
  void show_waiting();

  Show show_;
  std::mutex mutex_;
  bool box_up_ = false;
  std::vector<std::pair<std::string, std::string>> waiting_;  // link, why
};

// What the user reads of those links (link, why): each with why it did not open, the
// first ten of them when there are more.
UserMessage unopened_links_message(const std::vector<std::pair<std::string, std::string>>& links);

// The shell's on_pages_unavailable: the host stops offering the picker, a link waiting in
// it opens without it, and the user is told (data_folder is where the engine was to keep
// its data). The shell reports again only when the user asked for a window and the engine
// failed once more, so each report is told. A report of one window (why.window) is only
// told: the picker goes on.
void handle_pages_unavailable(App app, ShellHost& host, const PagesUnavailable& why,
                              const std::string& data_folder, const TellUser& tell);

}  // namespace lw
