// What the running instance does when the shell cannot show the windows' pages: it goes on
// routing links without the picker and tells the user once what is missing.
#pragma once

#include <functional>
#include <string>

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

// The shell's on_pages_unavailable: the host stops offering the picker, a link waiting in
// it opens without it, and the user is told (data_folder is where the engine was to keep
// its data). The shell reports again only when the user asked for a window and the engine
// failed once more, so each report is told.
void handle_pages_unavailable(App app, ShellHost& host, const PagesUnavailable& why,
                              const std::string& data_folder, const TellUser& tell);

}  // namespace lw
