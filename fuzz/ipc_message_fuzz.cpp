// Arbitrary bytes as one line received on the instance's pipe: a line decodes only when
// it is valid UTF-8 (nlohmann-json's strict writer judges that on its own), and what
// decodes encodes to one line that decodes to the same message. The same bytes, split at
// 0xFF (a byte UTF-8 never holds), also make the fields of a route message, which must
// cross the wire unchanged, or be refused when a field is not UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program/ipc.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool valid_utf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// The message arrives whole and alone: one line feed, at the end.
void check_wire_line(const std::string& line) { check(!line.empty() && line.find('\n') == line.size() - 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto decoded = lw::decode_ipc_message(bytes)) {
    check(valid_utf8(bytes));
    std::string line = lw::encode_ipc_message(*decoded);
    check_wire_line(line);
    auto again = lw::decode_ipc_message(line);
    check(again && *again == *decoded);
  }

  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\xff', start)) != std::string_view::npos; start = end + 1) {
    fields.emplace_back(bytes.substr(start, end - start));
  }
  fields.emplace_back(bytes.substr(start));
  std::optional<lw::SourceApp> source;
  if (fields.size() >= 4) source = lw::SourceApp{fields[1], fields[2], fields[3]};
  lw::IpcMessage sent = lw::IpcMessage::route(fields[0], source, size % 2 == 1);
  std::string line = lw::encode_ipc_message(sent);
  check_wire_line(line);
  bool all_utf8 =
      valid_utf8(fields[0]) &&
      (!source || (valid_utf8(source->exe) && valid_utf8(source->path) && valid_utf8(source->name)));
  auto received = lw::decode_ipc_message(line);
  check(all_utf8 ? received && *received == sent : !received);
  return 0;
}
