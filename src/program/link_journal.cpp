#include "program/link_journal.h"

#include <algorithm>
#include <string_view>

#include "platform/platform.h"

namespace lw {

LinkJournal::LinkJournal(std::string folder)
    : folder_(std::move(folder)), path_(folder_ + platform::kPathSep + kLinkJournalFile) {}

Result<std::vector<IpcMessage>> LinkJournal::start() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  if (Status made = platform::create_private_dirs(folder_, false); !made) return Error{made.error()};
  std::string text;
  if (platform::path_exists(path_)) {
    auto read = platform::read_file(path_);
    if (!read) return Error{read.error()};
    text = std::move(*read);
  }
  std::vector<IpcMessage> messages;
  std::string_view rest = text;
  // The last line without its line feed is one that was being written as the process
  // ended: it is passed over with the rest of what cannot be read.
  for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1)) {
    std::string_view line = rest.substr(0, lf);
    if (line.empty()) continue;
    std::string_view body = line.substr(1);
    auto known = [&](std::string_view id) {
      return std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == id; });
    };
    if (line.front() == '-') {
      auto it = known(body);
      if (it == pending_.end()) continue;
      messages.erase(messages.begin() + (it - pending_.begin()));
      pending_.erase(it);
    } else if (line.front() == '+') {
      auto message = decode_ipc_message(body);
      if (!message || message->type != IpcMessage::Type::kRoute || message->id.empty()) continue;
      if (known(message->id) != pending_.end()) continue;
      std::string whole(line);
      whole += '\n';
      pending_.emplace_back(message->id, std::move(whole));
      messages.push_back(std::move(*message));
    }
  }
  if (Status s = rewrite(); !s) return Error{s.error()};
  return messages;
}

// Under the lock. Opened for the first addition after a start or a rewrite, and again
// after one that failed, so that a journal that could not be opened once is not lost for
// good.
Status LinkJournal::append(std::string_view line) {
  if (!file_) {
    auto opened = platform::open_append_file(path_);
    if (!opened) return Error{opened.error()};
    file_ = std::move(*opened);
  }
  if (Status s = platform::append_to_file(*file_, line); !s) {
    file_.reset();
    return s;
  }
  size_ += line.size();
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
  if (Status s = append(line); !s) return s;
  pending_.emplace_back(message.id, std::move(line));
  return {};
}

void LinkJournal::done(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == id; });
  if (it == pending_.end()) return;
  pending_.erase(it);
  // A write that fails leaves the entry to be opened once more by a later instance, the
  // lesser harm next to losing the link. Each of these is one call on the open file; the
  // file is written anew only once most of it is done with, so that a long queue does not
  // cost a rewrite per link.
  if (pending_.empty() && file_ && platform::empty_append_file(*file_)) {
    size_ = 0;
    return;
  }
  std::uint64_t kept = 0;
  for (const auto& p : pending_) kept += p.second.size();
  if (pending_.empty() || (size_ >= compact_at && size_ >= 2 * kept)) {
    (void)rewrite();
    return;
  }
  std::string line = "-";
  line += id;
  line += '\n';
  (void)append(line);
}

// Under the lock.
Status LinkJournal::rewrite() {
  // The file is replaced, or on Windows cannot be while it is open.
  file_.reset();
  std::string text;
  for (const auto& [id, line] : pending_) text += line;
  if (text.empty()) {
    // One step, as the rename below: the file is whole before and after.
    if (Status s = platform::write_private_file(path_, "", false); !s) return s;
  } else {
    const std::string temporary = path_ + ".tmp";
    if (Status s = platform::write_private_file(temporary, text, false); !s) return s;
    if (Status s = platform::replace_file(temporary, path_); !s) return s;
  }
  size_ = text.size();
  return {};
}

}  // namespace lw
