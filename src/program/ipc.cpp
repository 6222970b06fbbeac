/*
 * Encodes and decodes the one-line JSON messages that a start sends to the running instance, and
 * reads such a line from a pipe within a deadline. A message is either show or route. A route
 * message carries the URL, an optional id, the source application, and either a Shift flag or the
 * display on which the instance reads Shift. Decoding refuses repeated members. The file also
 * makes message ids and the per-user pipe name.
 */
#include "program/ipc.h"

#include <cstdint>
#include <optional>
#include <random>

#include "base/json.h"
#include "base/text.h"
#include "discovery/process_identity.h"
#include "platform/platform.h"

namespace lw {
namespace {

using Kind = JsonValue::Kind;

// The one member of that key, or null when absent; fails when it repeats.
Result<const JsonValue*> single_member(const JsonValue& object, std::string_view key) {
  const JsonValue* found = nullptr;
  // The scan goes on after a match so that a repeat is caught; for example, {"t":1,"t":2} fails
  // for t.
  for (const auto& [k, v] : object.members) {
    if (k != key) continue;
    if (found) return Error{std::string(key) + " given twice"};
    found = &v;
  }
  return found;
}

// A source application whose name is null is named here, as the start would have.
Result<SourceApp> read_named_source(const JsonValue& source) {
  if (source.kind != Kind::kObject) return read_source_app(source);
  auto name = single_member(source, "name");
  // Only a present, single, null name takes this path; anything else goes to read_source_app
  // unchanged.
  if (!name || !*name || (*name)->kind != Kind::kNull) return read_source_app(source);
  auto exe = single_member(source, "exe");
  auto path = single_member(source, "path");
  // exe and path must each appear once and be strings.
  if (!exe || !path || !*exe || !*path || (*exe)->kind != Kind::kString || (*path)->kind != Kind::kString) {
    return Error{"bad source"};
  }
  const std::string& exe_name = (*exe)->string;
  const std::string& image_path = (*path)->string;
  return SourceApp{exe_name, image_path, app_display_name(exe_name, image_path)};
}

constexpr std::size_t kMaxIdSize = 64;

bool valid_id(std::string_view id) {
  // Ids are 1 to 64 ASCII letters or digits.
  if (id.empty() || id.size() > kMaxIdSize) return false;
  for (char c : id) {
    if (!is_ascii_alphanumeric(c)) return false;
  }
  return true;
}

}  // namespace

std::string new_message_id() {
  std::random_device random;
  // The first draw is shifted into the high half and the second is XORed into the low half.
  std::uint64_t bits = (std::uint64_t{random()} << 32) ^ random();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id(16, '0');
  for (char& c : id) {
    // Each round takes the top four bits, so the 16 hex digits spell the 64 bits from the highest;
    // for example, bits starting 0xab give "a" then "b".
    c = kDigits[bits >> 60];
    bits <<= 4;
  }
  return id;
}

std::string encode_ipc_message(const IpcMessage& m) {
  // A show message has no fields, so it is a fixed line.
  if (m.type == IpcMessage::Type::kShow) return "{\"t\":\"show\"}\n";
  JsonWriter w(false);
  w.begin_object();
  w.key("t");
  w.value("route");
  if (!m.id.empty()) {
    w.key("id");
    w.value(m.id);
  }
  w.key("url");
  w.value(m.url);
  // With source_unnamed, the source is written with a null name, which read_named_source on the
  // instance's side fills in.
  if (m.source && m.source_unnamed) {
    w.key("source");
    w.begin_object();
    w.key("exe");
    w.value(m.source->exe);
    w.key("path");
    w.value(m.source->path);
    w.key("name");
    w.null();
    w.end_object();
  } else {
    write_source_field(w, m.source);
  }
  // A display is always paired with a null shift, the only form decode accepts alongside a
  // display.
  if (m.shift_display) {
    w.key("display");
    w.value(*m.shift_display);
    w.key("shift");
    w.null();
  } else {
    write_bool_field(w, "shift", m.shift);
  }
  w.end_object();
  std::string line = w.take();
  // The newline ends the message for read_line on the other side.
  line.push_back('\n');
  return line;
}

Result<IpcMessage> decode_ipc_message(std::string_view line) {
  // UTF-8 is checked before parsing, so the parser sees only valid text.
  if (!is_valid_utf8(line)) return Error{"not UTF-8"};
  auto parsed = parse_json_strict(trim_white_space(line));
  if (!parsed) return Error{parsed.error()};
  const JsonValue& v = *parsed;
  if (v.kind != Kind::kObject) return Error{"not an object"};

  auto tag = single_member(v, "t");
  if (!tag) return Error{tag.error()};
  if (!*tag || (*tag)->kind != Kind::kString) return Error{"no tag"};
  if ((*tag)->string == "show") return IpcMessage::show();
  if ((*tag)->string != "route") return Error{"unknown tag"};

  auto url = single_member(v, "url");
  auto source = single_member(v, "source");
  auto shift = single_member(v, "shift");
  auto display = single_member(v, "display");
  auto id = single_member(v, "id");
  // Each lookup fails only on a repeated member; an absent member is null and is checked below.
  if (!url || !source || !shift || !display || !id) return Error{"member given twice"};
  if (*id && ((*id)->kind != Kind::kString || !valid_id((*id)->string))) return Error{"bad id"};
  if (!*url || (*url)->kind != Kind::kString) return Error{"bad url"};
  // shift must be present even when display is given, because its kind decides the form.
  if (!*shift) return Error{"no shift"};

  IpcMessage m = IpcMessage::route((*url)->string, std::nullopt, false);
  if (*id) m.id = (*id)->string;
  // A boolean is the start's own reading, and a null with a string display leaves the reading to
  // the instance; any other combination fails.
  if ((*shift)->kind == Kind::kBool) {
    m.shift = (*shift)->boolean;
  } else if ((*shift)->kind == Kind::kNull && *display && (*display)->kind == Kind::kString) {
    m.shift_display = (*display)->string;
  } else {
    return Error{"bad shift"};
  }
  // An absent or null source leaves m.source empty.
  if (*source && (*source)->kind != Kind::kNull) {
    auto app = read_named_source(**source);
    if (!app) return Error{app.error()};
    m.source = std::move(*app);
  }
  return m;
}

Result<LineRead> read_line(const ReadSome& read_some, std::size_t max_bytes,
                           std::chrono::milliseconds deadline) {
  using Clock = std::chrono::steady_clock;
  // The deadline covers the whole line, not each read.
  const auto until = Clock::now() + deadline;
  std::string line;
  char buf[8192];
  for (;;) {
    // Rounded up, so that no read takes the time for over when a fraction is left.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    // When time runs out, the bytes read so far are returned with the timed-out flag set.
    if (left.count() <= 0) return LineRead{std::move(line), true};
    Result<platform::PipeRead> got = read_some(buf, left);
    if (!got) return Error{got.error()};
    // A read that timed out loops back to recompute the time left.
    if (got->timed_out) continue;
    // Zero bytes means end of stream, and the partial line is returned, possibly empty.
    if (got->bytes == 0) return LineRead{std::move(line)};
    std::string_view chunk(buf, got->bytes);
    std::size_t lf = chunk.find('\n');
    // Bytes after the first newline in a chunk are dropped, and the line keeps its newline.
    if (lf != std::string_view::npos) chunk = chunk.substr(0, lf + 1);
    // The limit counts the newline: with max_bytes 4, "abc\n" fits and "abcd\n" fails.
    if (line.size() + chunk.size() > max_bytes) return Error{"the line is too long"};
    line += chunk;
    if (lf != std::string_view::npos) return LineRead{std::move(line)};
  }
}

std::string instance_pipe_name() {
  // USERNAME is the Windows variable and USER the Unix one.
  std::optional<std::string> user = platform::get_env_unicode("USERNAME");
  if (!user) user = platform::get_env_unicode("USER");
  std::string name = "linkward-router-";
  for (char c : user.value_or("")) {
    // Only ASCII letters and digits are kept, so other bytes of the user name are dropped.
    if (is_ascii_alphanumeric(c)) name += c;
  }
  return name + ".sock";
}

}  // namespace lw
