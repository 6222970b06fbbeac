// The running instance's journal of links it has answered for and not yet routed, in the
// data folder: a start counts its link delivered once the link is here, and an instance
// that ends before routing it leaves it to the next one.
//
// One line per event, each written whole by one append to the file, which is kept open: "+"
// and the message's line when a message is taken, "-" and its id once it is routed. A line
// cut short by the end of the process, or otherwise unreadable, is passed over.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "program/ipc.h"
#include "platform/platform.h"

namespace lw {

inline constexpr const char* kLinkJournalFile = "links.journal";

// What one start replays at most. A journal beyond either was not left by this program in
// use, which empties it as links are routed: the links past the bound stay in the file,
// kept aside as "links.journal.bad", so that a click's link does not wait behind them all.
inline constexpr std::size_t kMostReplayedLinks = 4096;
inline constexpr std::uint64_t kMostJournalRead = 8 << 20;

// One link a journal's text leaves pending: its message, and its line as written.
struct JournalEntry {
  IpcMessage message;
  std::string line;
};

// What a journal's text leaves pending, oldest first, in time linear in its size: each
// route message added with an id and not done, once. A last line without its line feed,
// and lines that cannot be read, count for nothing.
std::vector<JournalEntry> read_link_journal(std::string_view text);

class LinkJournal {
 public:
  // The journal in this folder (made for this user when missing); start() reads it.
  explicit LinkJournal(std::string folder);
  LinkJournal(const LinkJournal&) = delete;
  LinkJournal& operator=(const LinkJournal&) = delete;

  // Narrows the folder to this user, then reads what an earlier instance left unrouted
  // and writes the journal anew with only that, which stays pending here until done();
  // the messages, oldest first. A journal that is not a file of this user's own (a link,
  // a folder, another user's file) is kept aside unread as "links.journal.bad", and of one
  // beyond the bounds above only the first links are replayed and the file is kept aside;
  // either is said in one line on the standard error stream. An error when the journal
  // can be neither read nor written anew; a missing one is empty.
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
  struct Entry {
    std::string id;
    std::string line;  // as written
  };
  Status rewrite();
  Status append(std::string_view line);
  // Said once when the journal cannot be written after the start, and once when it can
  // again, as the data files' saves are.
  void note(const Status& written);

  std::string folder_;
  std::string path_;
  std::mutex mutex_;
  std::list<Entry> pending_;  // oldest first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_id_;
  std::uint64_t pending_size_ = 0;  // of their lines
  std::uint64_t size_ = 0;
  platform::AppendFileHandle file_;  // null after a rewrite until the next addition
  bool failing_ = false;
};

}  // namespace lw
