// Reads arbitrary bytes as links.journal, as an instance's start does: what is left pending
// is route messages with distinct ids, each line reading as its message, and the journal
// written anew from those lines reads as the same again.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "program/link_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<lw::JournalEntry> pending = lw::read_link_journal(text);
  std::set<std::string> ids;
  std::string rewritten;
  for (const lw::JournalEntry& entry : pending) {
    const lw::IpcMessage& m = entry.message;
    if (m.type != lw::IpcMessage::Type::kRoute || m.id.empty() || !ids.insert(m.id).second) std::abort();
    if (entry.line.size() < 2 || entry.line.front() != '+' || entry.line.back() != '\n') std::abort();
    if (entry.line.find('\n') != entry.line.size() - 1) std::abort();
    auto decoded = lw::decode_ipc_message(std::string_view(entry.line).substr(1));
    if (!decoded || !(*decoded == m)) std::abort();
    rewritten += entry.line;
  }
  std::vector<lw::JournalEntry> again = lw::read_link_journal(rewritten);
  if (again.size() != pending.size()) std::abort();
  for (std::size_t i = 0; i < again.size(); ++i) {
    if (!(again[i].message == pending[i].message) || again[i].line != pending[i].line) std::abort();
  }
  return 0;
}
