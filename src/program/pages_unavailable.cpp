/*
 * Builds the messages the user reads when the shell cannot show the windows' pages or when links
 * can be opened nowhere, and shows the second kind one box at a time. handle_pages_unavailable
 * first sends on without the picker the links waiting there, when every page is gone, then probes
 * the data folder and passes the text to tell. UnopenedLinks gathers links under its mutex;
 * show_waiting takes all of them into one box, and that box's closing calls show_waiting again, so
 * links that came while it was up get the next box.
 */
#include "program/pages_unavailable.h"

#include "base/report.h"
#include "platform/message.h"
#include "platform/platform.h"
#include "routing/picker_handoff.h"

namespace lw {

namespace {

constexpr const char* kMeanwhile =
    "Meanwhile Linkward goes on opening links by your rules. A link that would need the picker "
    "opens in your fallback browser or, when none is set, in the first browser the picker would "
    "list.";

constexpr std::size_t kLinksShown = 10;

// An empty detail adds nothing; otherwise it gets a blank line after it, so that the advice starts
// a paragraph of its own.
std::string with_detail(const std::string& detail) { return detail.empty() ? "" : detail + "\n\n"; }

}  // namespace

UserMessage pages_unavailable_message(const PagesUnavailable& why, const std::string& data_folder,
                                      bool data_folder_writable) {
  const WebEngine& engine = why.engine;
  const std::string restart = engine.tried_again_on_open
                                  ? "choose Open Linkward from its tray icon."
                                  : "quit Linkward from its tray icon and start it again.";
  // The one window the shell names is main: the picker's page going takes the pages away.
  std::string text =
      why.window.empty() ? "Linkward cannot show its windows: " : "Linkward cannot show its main window: ";
  // The cases are tried in this order: a missing engine outranks the folder, and the folder
  // outranks a plain failure to start.
  if (why.engine_missing) {
    text += engine.name + " is not installed.\n\nGet it from " + engine.source + ", then " + restart;
  } else if (!data_folder_writable) {
    text += engine.name + " cannot keep its data in " + data_folder + ".\n\n" + with_detail(why.detail) +
            "Make sure that folder can be written to, then " + restart;
  } else {
    text += engine.name + " failed to start.\n\n" + with_detail(why.detail) +
            "Repairing or installing it again from " + engine.source + " may help; then " + restart;
  }
  // Without main alone, links go on as before, the picker with them.
  if (why.window.empty()) {
    text += "\n\n";
    text += kMeanwhile;
  }
  return UserMessage{"Linkward", std::move(text)};
}

bool folder_writable(const std::string& folder) {
  if (!platform::create_dirs(folder)) return false;
  std::string probe = folder + platform::kPathSep + ".write-probe";
  // An empty file is enough to prove the folder takes writes, so a probe that then cannot be
  // removed still counts as writable.
  if (!platform::write_file(probe, "", false)) return false;
  (void)platform::remove_file(probe);
  return true;
}

void handle_pages_unavailable(App app, ShellHost& host, const PagesUnavailable& why,
                              const std::string& data_folder, const TellUser& tell) {
  // Only now that the host says so: a link handed to the picker from here on no longer
  // waits there, and one that got there before is taken out here.
  if (why.window.empty() && host.pages_gone()) open_pending_without_picker(app);
  // A missing engine skips the probe, since its branch of the message never reads the flag.
  bool writable = why.engine_missing || folder_writable(data_folder);
  tell(pages_unavailable_message(why, data_folder, writable));
}

UserMessage unopened_links_message(const std::vector<std::pair<std::string, std::string>>& links) {
  const bool one = links.size() == 1;
  std::string text = one ? "Linkward could not open this link" : "Linkward could not open these links";
  text += ", and it cannot show its picker to ask you where to open ";
  text += one ? "it:\n" : "them:\n";
  // With 13 links, say, the first 10 are listed and "and 3 more." follows.
  for (std::size_t i = 0; i < links.size() && i < kLinksShown; ++i) {
    text += "\n" + links[i].first + "\n(" + links[i].second + ")\n";
  }
  if (links.size() > kLinksShown) text += "\nand " + std::to_string(links.size() - kLinksShown) + " more.";
  while (text.ends_with('\n')) text.pop_back();
  text += platform::kMessageCopyHint;
  return UserMessage{"Linkward", std::move(text)};
}

void UnopenedLinks::tell(std::string link, std::string why) {
  {
    std::lock_guard lock(mutex_);
    waiting_.emplace_back(std::move(link), std::move(why));
  }
  show_waiting();
}

void UnopenedLinks::show_waiting() {
  std::vector<std::pair<std::string, std::string>> links;
  {
    std::lock_guard lock(mutex_);
    if (box_up_ || waiting_.empty()) return;
    box_up_ = true;
    // The swap empties waiting_ under the lock, so the links that come later gather for the next
    // box.
    links.swap(waiting_);
  }
  // The lock is not held while showing, because the closing callback takes it.
  Status shown = show_(unopened_links_message(links), [this] {
    {
      std::lock_guard lock(mutex_);
      box_up_ = false;
    }
    show_waiting();
  });
  if (shown) return;
  // The routing core has written each link to the standard error stream already.
  report_failure("show a message", shown.error());
  // Cleared so that the next tell tries a box again; the links taken for this box are not put
  // back.
  std::lock_guard lock(mutex_);
  box_up_ = false;
}

}  // namespace lw
