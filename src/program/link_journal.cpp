#include "program/link_journal.h"

#include <iterator>
#include <string_view>

#include "base/report.h"
#include "platform/platform.h"
#include "routing/data_files.h"

namespace lw {

std::vector<JournalEntry> read_link_journal(std::string_view text) {
  std::list<JournalEntry> pending;
  std::unordered_map<std::string, std::list<JournalEntry>::iterator> by_id;
  std::string_view rest = text;
  // The last line without its line feed is one that was being written as the process
  // ended (or one cut by the bound on what is read): it is passed over with the rest of
  // what cannot be read.
  for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1)) {
    std::string_view line = rest.substr(0, lf);
    if (line.empty()) continue;
    std::string_view body = line.substr(1);
    if (line.front() == '-') {
      auto it = by_id.find(std::string(body));
      if (it == by_id.end()) continue;
      pending.erase(it->second);
      by_id.erase(it);
    } else if (line.front() == '+') {
      auto message = decode_ipc_message(body);
      if (!message || message->type != IpcMessage::Type::kRoute || message->id.empty()) continue;
      if (by_id.contains(message->id)) continue;
      std::string whole(line);
      whole += '\n';
      std::string id = message->id;
      by_id.emplace(std::move(id), pending.insert(pending.end(), {std::move(*message), std::move(whole)}));
    }
  }
  return {std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end())};
}

LinkJournal::LinkJournal(std::string folder)
    : folder_(std::move(folder)), path_(folder_ + platform::kPathSep + kLinkJournalFile) {}

Result<std::vector<IpcMessage>> LinkJournal::start() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  by_id_.clear();
  pending_size_ = 0;
  file_.reset();
  // Narrowed before anything in it is read: a folder others could write may hold a
  // journal that one of them left there.
  if (Status made = platform::create_private_dirs(folder_, true); !made) return Error{made.error()};
  SystemFileSystem files;
  if (!platform::own_file_or_nothing(path_)) {
    if (Status kept = keep_as_bad(files, path_); !kept) return Error{kept.error()};
    report_failure("read " + path_, "it is not a file of this user's own; Linkward keeps it as " + path_ +
                                        ".bad and opens none of its links");
  }
  auto opened = platform::open_append_file(path_);
  if (!opened) return Error{opened.error()};
  file_ = std::move(*opened);
  const std::uint64_t size = platform::append_file_size(*file_);
  auto read = platform::read_append_file(*file_, kMostJournalRead);
  if (!read) return Error{read.error()};
  std::vector<IpcMessage> messages;
  for (JournalEntry& entry : read_link_journal(*read)) {
    by_id_.emplace(entry.message.id,
                   pending_.insert(pending_.end(), {entry.message.id, std::move(entry.line)}));
    messages.push_back(std::move(entry.message));
  }

  if (size > kMostJournalRead || pending_.size() > kMostReplayedLinks) {
    // The whole file goes aside, what is replayed too: a copy holds more than it lost.
    file_.reset();
    if (Status kept = keep_as_bad(files, path_); !kept) return Error{kept.error()};
    report_failure("open every link in " + path_,
                   "it holds more than " + std::to_string(kMostReplayedLinks) + " links or " +
                       std::to_string(kMostJournalRead >> 20) + " MB, more than Linkward leaves there; " +
                       "Linkward opens the first " + std::to_string(kMostReplayedLinks) +
                       " and keeps the file as " + path_ + ".bad");
    while (pending_.size() > kMostReplayedLinks) {
      by_id_.erase(pending_.back().id);
      pending_.pop_back();
    }
    if (messages.size() > kMostReplayedLinks) messages.resize(kMostReplayedLinks);
  }
  for (const Entry& entry : pending_) pending_size_ += entry.line.size();
  if (Status s = rewrite(); !s) return Error{s.error()};
  return messages;
}

void LinkJournal::note(const Status& written) {
  const std::string what = std::string("save ") + kLinkJournalFile + " in " + folder_;
  if (!written && !failing_) report_failure(what, written.error());
  if (written && failing_) report_failure(what + " for a while", "it is saved again");
  failing_ = !written;
}

// Under the lock. Opened for the first addition after a rewrite, and again after an open
// that failed, so that a journal that could not be opened once is not lost for good. A
// failed write leaves the file as it was (append_to_file cuts it back) and open.
Status LinkJournal::append(std::string_view line) {
  if (!file_) {
    auto opened = platform::open_append_file(path_);
    if (!opened) return Error{opened.error()};
    file_ = std::move(*opened);
  }
  if (Status s = platform::append_to_file(*file_, line); !s) return s;
  size_ = platform::append_file_size(*file_);
  return {};
}

Status LinkJournal::add(const IpcMessage& message) {
  // What a later instance needs to route it; the Shift key is the start's, read by now or
  // lost with this instance.
  IpcMessage kept = message;
  kept.shift_display.reset();
  std::string line = "+";
  line += encode_ipc_message(kept);
  std::lock_guard lock(mutex_);
  Status written = append(line);
  note(written);
  if (!written) return written;
  auto it = by_id_.find(message.id);
  if (it != by_id_.end()) {
    pending_size_ -= it->second->line.size();
    pending_.erase(it->second);
    by_id_.erase(it);
  }
  pending_size_ += line.size();
  pending_.push_back({message.id, std::move(line)});
  by_id_.emplace(message.id, std::prev(pending_.end()));
  return {};
}

void LinkJournal::done(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  pending_size_ -= it->second->line.size();
  pending_.erase(it->second);
  by_id_.erase(it);
  // A write that fails leaves the entry to be opened once more by a later instance, the
  // lesser harm next to losing the link. Each of these is one call on the open file; the
  // file is written anew only once most of it is done with, so that a long queue does not
  // cost a rewrite per link.
  if (pending_.empty() || (size_ >= compact_at && size_ >= 2 * pending_size_)) {
    note(rewrite());
    return;
  }
  std::string line = "-";
  line += id;
  line += '\n';
  note(append(line));
}

// Under the lock. Never written through the name: emptied through the open file, or
// replaced by a file made anew.
Status LinkJournal::rewrite() {
  if (pending_.empty()) {
    if (!file_) {
      auto opened = platform::open_append_file(path_);
      if (!opened) return Error{opened.error()};
      file_ = std::move(*opened);
    }
    if (Status s = platform::empty_append_file(*file_); !s) return s;
    size_ = 0;
    return {};
  }
  // The file is replaced, or on Windows cannot be while it is open.
  file_.reset();
  std::string text;
  for (const Entry& entry : pending_) text += entry.line;
  const std::string temporary = path_ + ".tmp";
  if (Status s = platform::write_new_private_file(temporary, text, false); !s) return s;
  if (Status s = platform::replace_file(temporary, path_); !s) return s;
  size_ = text.size();
  return {};
}

}  // namespace lw
