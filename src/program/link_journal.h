// The running instance's journal of links it has answered for and not yet routed, in the
// data folder: a start counts its link delivered once the link is here, and an instance
// that ends before routing it leaves it to the next one.
//
// One line per event, each written whole by one append to the file, which is kept open: "+"
// and the message's line when a message is taken, "-" and its id once it is routed. A line
// cut short by the end of the process, or otherwise unreadable, is passed over.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "program/ipc.h"
#include "platform/platform.h"

namespace lw {

inline constexpr const char* kLinkJournalFile = "links.journal";

class LinkJournal {
 public:
  // The journal in this folder (made for this user when missing); start() reads it.
  explicit LinkJournal(std::string folder);
  LinkJournal(const LinkJournal&) = delete;
  LinkJournal& operator=(const LinkJournal&) = delete;

  // Reads what an earlier instance left unrouted and writes the journal anew with only
  // that, which stays pending here until done(); the messages, oldest first. An error
  // when the journal can be neither read nor written anew; a missing one is empty.
  Result<std::vector<IpcMessage>> start();

  // Appends a taken message (with its id) in one write; the system's error when it
  // cannot be written.
  Status add(const IpcMessage& message);

  // The message of this id was routed: it will not be opened again by a later instance.
  // The journal is emptied when nothing more is pending and written anew when it has
  // grown beyond compact_at, twice what is still pending.
  void done(const std::string& id);

  const std::string& path() const { return path_; }
  std::size_t compact_at = 64 * 1024;

 private:
  Status rewrite();
  Status append(std::string_view line);

  std::string folder_;
  std::string path_;
  std::mutex mutex_;
  // By id, each with its line as written.
  std::vector<std::pair<std::string, std::string>> pending_;
  std::uint64_t size_ = 0;
  platform::AppendFileHandle file_;  // null until the first addition, and after a failed one
};

}  // namespace lw
