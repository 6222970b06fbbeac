#include "program/ipc.h"

#include <cstdint>
#include <optional>

#include "base/json.h"
#include "base/text.h"
#include "platform/platform.h"

namespace lw {
namespace {

using Kind = JsonValue::Kind;

// The one member of that key, or null when absent; fails when it repeats.
Result<const JsonValue*> single_member(const JsonValue& object, std::string_view key) {
  const JsonValue* found = nullptr;
  for (const auto& [k, v] : object.members) {
    if (k != key) continue;
    if (found) return Error{"\"" + std::string(key) + "\" given twice"};
    found = &v;
  }
  return found;
}

}  // namespace

std::string encode_ipc_message(const IpcMessage& m) {
  JsonWriter w(false);
  w.begin_object();
  w.key("t");
  if (m.type == IpcMessage::Type::Show) {
    w.value("show");
  } else {
    w.value("route");
    w.key("url");
    w.value(m.url);
    write_source_field(w, m.source);
    write_bool_field(w, "shift", m.shift);
  }
  w.end_object();
  std::string line = w.take();
  line.push_back('\n');
  return line;
}

Result<IpcMessage> decode_ipc_message(std::string_view line) {
  if (!is_valid_utf8(line)) return Error{"not UTF-8"};
  auto parsed = parse_json_strict(trim_white_space(line));
  if (!parsed) return Error{parsed.error()};
  const JsonValue& v = *parsed;
  if (v.kind != Kind::Object) return Error{"not an object"};

  auto tag = single_member(v, "t");
  if (!tag) return Error{tag.error()};
  if (!*tag || (*tag)->kind != Kind::String) return Error{"no tag"};
  if ((*tag)->string == "show") return IpcMessage::show();
  if ((*tag)->string != "route") return Error{"unknown tag"};

  auto url = single_member(v, "url");
  auto source = single_member(v, "source");
  auto shift = single_member(v, "shift");
  if (!url || !source || !shift) return Error{"member given twice"};
  if (!*url || (*url)->kind != Kind::String) return Error{"bad url"};
  if (!*shift || (*shift)->kind != Kind::Bool) return Error{"bad shift"};

  IpcMessage m = IpcMessage::route((*url)->string, std::nullopt, (*shift)->boolean);
  if (*source && (*source)->kind != Kind::Null) {
    auto app = read_source_app(**source);
    if (!app) return Error{app.error()};
    m.source = std::move(*app);
  }
  return m;
}

std::string instance_pipe_name() {
  std::optional<std::string> user = platform::get_env_unicode("USERNAME");
  if (!user) user = platform::get_env_unicode("USER");
  std::string name = "linkward-router-";
  for (char c : user.value_or("")) {
    if (is_ascii_alphanumeric(c)) name += c;
  }
  return name + ".sock";
}

}  // namespace lw
