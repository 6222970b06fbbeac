/*
 * Converts the router's records to and from JSON from one table per record that pairs each JSON
 * key with a member pointer and a required flag. Writing walks a table in order and emits every
 * member, recursing through nested records, optionals and vectors. Reading first collects the
 * object's members by key, then reads each table field in order and stops at the first failure.
 * Condition has no table of its own: its "type" member chooses which of two tables applies. The
 * public functions at the end expose these templates for a fixed set of types.
 */
#include "routing/records.h"

#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

namespace lw {

namespace {

using Kind = JsonValue::Kind;

// One member of a record's JSON object. A required field that is missing fails the read;
// any other keeps the record's default when missing (an optional one reads as absent).
template <class R, class T>
struct Field {
  std::string_view key;
  // The member pointer lets one table serve both directions: record.*member is read when writing
  // and assigned when reading.
  T R::*member;
  bool required;
};

template <class R, class T>
constexpr Field<R, T> required(std::string_view key, T R::*member) {
  return {key, member, true};
}

template <class R, class T>
constexpr Field<R, T> defaulted(std::string_view key, T R::*member) {
  return {key, member, false};
}

// The field tables, one per record, in the order of the JSON members. A Condition has one
// per variant, after its "type" member.
constexpr auto kAppConditionFields =
    std::tuple{required("exe", &Condition::exe), required("name", &Condition::name)};
// A "site" condition reads and writes only the domain; exe and name keep their defaults.
constexpr auto kSiteConditionFields = std::tuple{required("domain", &Condition::domain)};

// Tag overloads, one per record: the empty std::type_identity selects the table, and a type counts
// as a Record exactly when one of these exists for it.
constexpr auto fields(std::type_identity<Rule>) {
  return std::tuple{required("id", &Rule::id), required("when", &Rule::when),
                    required("target", &Rule::target), defaulted("enabled", &Rule::enabled)};
}

constexpr auto fields(std::type_identity<KnownApp>) {
  return std::tuple{required("exe", &KnownApp::exe), required("name", &KnownApp::name),
                    required("path", &KnownApp::path)};
}

// Every Config field is defaulted, so the text "{}" reads as a default Config, with cleanLinks
// true and no rules.
constexpr auto fields(std::type_identity<Config>) {
  return std::tuple{defaulted("rules", &Config::rules),
                    defaulted("fallback", &Config::fallback),
                    defaulted("cleanLinks", &Config::cleanLinks),
                    defaulted("siteRulesFirst", &Config::siteRulesFirst),
                    defaulted("shiftToPick", &Config::shiftToPick),
                    defaulted("hiddenTargets", &Config::hiddenTargets),
                    defaulted("knownApps", &Config::knownApps),
                    defaulted("onboarded", &Config::onboarded),
                    defaulted("autostartSet", &Config::autostartSet)};
}

// A Target without "profileName" keeps nullopt, and target_label then shows the browser name
// alone.
constexpr auto fields(std::type_identity<Target>) {
  return std::tuple{required("id", &Target::id),
                    required("family", &Target::family),
                    required("browserName", &Target::browserName),
                    defaulted("profileName", &Target::profileName),
                    defaulted("account", &Target::account),
                    required("exe", &Target::exe),
                    required("args", &Target::args),
                    required("color", &Target::color),
                    defaulted("avatar", &Target::avatar),
                    defaulted("icon", &Target::icon)};
}

constexpr auto fields(std::type_identity<SourceApp>) {
  return std::tuple{required("exe", &SourceApp::exe), required("path", &SourceApp::path),
                    required("name", &SourceApp::name)};
}

constexpr auto fields(std::type_identity<HistoryItem>) {
  return std::tuple{required("ts", &HistoryItem::ts),
                    required("url", &HistoryItem::url),
                    defaulted("source", &HistoryItem::source),
                    required("target", &HistoryItem::target),
                    required("targetLabel", &HistoryItem::targetLabel),
                    required("via", &HistoryItem::via)};
}

// Written only: never read, so whether a field is required does not matter.
constexpr auto fields(std::type_identity<AppInfo>) {
  return std::tuple{required("exe", &AppInfo::exe), required("name", &AppInfo::name),
                    defaulted("icon", &AppInfo::icon)};
}

constexpr auto fields(std::type_identity<PickerRequest>) {
  return std::tuple{required("id", &PickerRequest::id), required("url", &PickerRequest::url),
                    required("host", &PickerRequest::host), defaulted("source", &PickerRequest::source),
                    required("targets", &PickerRequest::targets)};
}

// The constraint that routes a type to the generic record writer and reader, rather than to the
// string, bool, number or Condition overloads.
template <class R>
concept Record = requires {
  fields(std::type_identity<R>{});
};

// Field names go out without an escape check, so they must not need one.
template <class Table>
constexpr bool plain_keys(const Table& table) {
  // Only non-empty keys of ASCII letters pass: "browserName" and "ts" do, while a key with a
  // digit, an underscore or a space would fail to compile.
  auto plain = [](std::string_view key) {
    for (char c : key) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return !key.empty();
  };
  return std::apply([&](const auto&... f) { return (plain(f.key) && ...); }, table);
}
// The Condition tables are not reached through fields(), so they are checked here; each Record
// table is checked when its writer is instantiated.
static_assert(plain_keys(kAppConditionFields) && plain_keys(kSiteConditionFields));

// Writing: every field, in table order; an absent optional as null.

void write_value(JsonWriter& w, const std::string& v) { w.value(v); }
void write_value(JsonWriter& w, bool v) { w.value(v); }
void write_value(JsonWriter& w, std::uint64_t v) { w.value(v); }
// These declarations come before the definitions so the overloads can call each other, as in
// vector<Rule>, then Rule, then Condition.
void write_value(JsonWriter& w, const Condition& v);
template <Record R>
void write_value(JsonWriter& w, const R& v);
template <class T>
void write_value(JsonWriter& w, const std::optional<T>& v);
template <class T>
void write_value(JsonWriter& w, const std::vector<T>& v);

template <class R, class Table>
void write_members(JsonWriter& w, const R& record, const Table& table) {
  // A comma fold over the table: for each field in order, its key and then its value.
  std::apply([&](const auto&... f) { ((w.plain_key(f.key), write_value(w, record.*f.member)), ...); }, table);
}

void write_value(JsonWriter& w, const Condition& v) {
  w.begin_object();
  w.key("type");
  // The "type" member always comes first and is written with key(), not plain_key(); then come the
  // chosen variant's fields only.
  if (v.type == Condition::Type::kApp) {
    w.value("app");
    write_members(w, v, kAppConditionFields);
  } else {
    w.value("site");
    write_members(w, v, kSiteConditionFields);
  }
  w.end_object();
}

template <Record R>
void write_value(JsonWriter& w, const R& v) {
  // Checked once per record type, at compile time.
  static_assert(plain_keys(fields(std::type_identity<R>{})));
  w.begin_object();
  write_members(w, v, fields(std::type_identity<R>{}));
  w.end_object();
}

template <class T>
void write_value(JsonWriter& w, const std::optional<T>& v) {
  // An absent optional still writes its key, as null, so every table key appears in the output.
  if (v) {
    write_value(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write_value(JsonWriter& w, const std::vector<T>& v) {
  w.begin_array();
  for (const T& item : v) write_value(w, item);
  w.end_array();
}

// Reading: nothing is converted, and a failure anywhere fails the whole read. The key
// names the field in the error of a value of the wrong kind.

Error missing(std::string_view key) { return Error{"missing field \"" + std::string(key) + "\""}; }
Error wrong_type(std::string_view key) { return Error{"wrong type for field \"" + std::string(key) + "\""}; }

// No conversion: a number or null where a string is expected fails, naming the key.
Status read_value(const JsonValue& v, std::string_view key, std::string& out) {
  if (v.kind != Kind::kString) return wrong_type(key);
  out = v.string;
  return {};
}

Status read_value(const JsonValue& v, std::string_view key, bool& out) {
  if (v.kind != Kind::kBool) return wrong_type(key);
  out = v.boolean;
  return {};
}

// Only a whole number written without fraction or exponent, within 64 bits.
Status read_value(const JsonValue& v, std::string_view key, std::uint64_t& out) {
  if (v.kind != Kind::kUnsigned) return wrong_type(key);
  out = v.unsigned_value;
  return {};
}

Status read_value(const JsonValue& v, std::string_view key, Condition& out);
template <Record R>
Status read_value(const JsonValue& v, std::string_view key, R& out);
template <class T>
Status read_value(const JsonValue& v, std::string_view key, std::optional<T>& out);
template <class T>
Status read_value(const JsonValue& v, std::string_view key, std::vector<T>& out);

template <class Table>
constexpr auto keys_of(const Table& table) {
  // The keys are in table order, so index i here matches std::get<i>(table) in read_members.
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                    table);
}

template <class R, class T>
Status read_field(const JsonValue* v, const Field<R, T>& field, R& out) {
  // A missing optional or defaulted field leaves the member as the record was built: a Rule
  // without "enabled" stays enabled.
  if (!v) return field.required ? Status{missing(field.key)} : Status{};
  return read_value(*v, field.key, out.*field.member);
}

// The members of an object in any order: a field given twice fails, keys that are no
// field are skipped and may repeat.
template <class R, class Table>
Status read_members(const JsonValue& v, R& out, const Table& table) {
  if (v.kind != Kind::kObject) return Error{"expected an object"};
  constexpr std::size_t kCount = std::tuple_size_v<Table>;
  const auto keys = keys_of(table);
  // Initialised to null, which marks each field as not yet seen.
  std::array<const JsonValue*, kCount> found{};
  for (const JsonMember& m : v.members) {
    for (std::size_t i = 0; i < kCount; ++i) {
      // Every table key is compared for every member, so a repeated table key is caught, while an
      // unknown key matches nothing and is skipped however often it repeats.
      if (m.key != keys[i]) continue;
      if (found[i]) return Error{"field \"" + m.key + "\" given twice"};
      found[i] = &m.value;
    }
  }
  Status status;
  // An immediately called template lambda supplies the index pack; the && fold stops at the first
  // failed field, whose error stays in status. For a Rule missing both "id" and "target", the
  // error names "id".
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (static_cast<bool>(status = read_field(found[I], std::get<I>(table), out)) && ...);
  }
  (std::make_index_sequence<kCount>{});
  return status;
}

// The "type" member is found first, wherever it stands; the variant's fields are read
// after it, and members of the other variant are skipped like any unknown key.
Status read_value(const JsonValue& v, std::string_view, Condition& out) {
  // The whole object is scanned for "type" first, so the member order in the text does not matter.
  if (v.kind != Kind::kObject) return Error{"expected an object"};
  const JsonValue* type = nullptr;
  for (const JsonMember& m : v.members) {
    if (m.key != "type") continue;
    if (type) return Error{"field \"type\" given twice"};
    type = &m.value;
  }
  if (!type) return missing("type");
  if (type->kind != Kind::kString) return wrong_type("type");
  if (type->string == "app") {
    // The type is set before the fields are read. The chosen table has no "type" entry, so
    // read_members skips that member as an unknown key.
    out.type = Condition::Type::kApp;
    return read_members(v, out, kAppConditionFields);
  }
  if (type->string == "site") {
    out.type = Condition::Type::kSite;
    return read_members(v, out, kSiteConditionFields);
  }
  // Any other string, including an empty one, fails the read and is quoted in the error.
  return Error{"unknown condition type \"" + type->string + "\""};
}

template <Record R>
Status read_value(const JsonValue& v, std::string_view, R& out) {
  // The key is unused here: errors come from the record's own members and name those keys.
  return read_members(v, out, fields(std::type_identity<R>{}));
}

template <class T>
Status read_value(const JsonValue& v, std::string_view key, std::optional<T>& out) {
  // Only optionals accept null, which resets them; null for any other field falls through to a
  // wrong-type error.
  if (v.kind == Kind::kNull) {
    out.reset();
    return {};
  }
  // The value is read into a temporary, so out is assigned only after a successful read.
  T value{};
  if (Status s = read_value(v, key, value); !s) return s;
  out = std::move(value);
  return {};
}

template <class T>
Status read_value(const JsonValue& v, std::string_view key, std::vector<T>& out) {
  if (v.kind != Kind::kArray) return wrong_type(key);
  // Elements are read with the list's own key, so a number inside hiddenTargets fails as wrong
  // type for field "hiddenTargets".
  out.clear();
  out.reserve(v.items.size());
  for (const JsonValue& item : v.items) {
    T value{};
    if (Status s = read_value(item, key, value); !s) return s;
    out.push_back(std::move(value));
  }
  return {};
}

template <class T>
Result<T> read_whole(const JsonValue& v, std::string_view key) {
  T out{};
  // The Status error is moved into a Result error of the record type.
  if (Status s = read_value(v, key, out); !s) return Error{s.error()};
  return out;
}

template <class T>
Result<T> read_text(std::string_view text, std::string_view key) {
  // A parse failure is returned with the parser's message unchanged.
  auto v = parse_json_strict(text);
  if (!v) return Error{v.error()};
  return read_whole<T>(*v, key);
}

}  // namespace

// The generic templates live in an unnamed namespace, so only these overloads can be called from
// outside this file.
void write_json(JsonWriter& w, const Condition& v) { write_value(w, v); }
void write_json(JsonWriter& w, const Rule& v) { write_value(w, v); }
void write_json(JsonWriter& w, const KnownApp& v) { write_value(w, v); }
void write_json(JsonWriter& w, const Config& v) { write_value(w, v); }
void write_json(JsonWriter& w, const Target& v) { write_value(w, v); }
void write_json(JsonWriter& w, const SourceApp& v) { write_value(w, v); }
void write_json(JsonWriter& w, const HistoryItem& v) { write_value(w, v); }
void write_json(JsonWriter& w, const AppInfo& v) { write_value(w, v); }
void write_json(JsonWriter& w, const PickerRequest& v) { write_value(w, v); }
void write_json(JsonWriter& w, const std::vector<Target>& v) { write_value(w, v); }
void write_json(JsonWriter& w, const std::vector<HistoryItem>& v) { write_value(w, v); }
void write_json(JsonWriter& w, const std::vector<AppInfo>& v) { write_value(w, v); }
void write_json(JsonWriter& w, const std::optional<SourceApp>& v) { write_value(w, v); }
void write_json(JsonWriter& w, const std::optional<PickerRequest>& v) { write_value(w, v); }

// The member writers only add a key and its value: the caller must already have an open object.
void write_bool_field(JsonWriter& w, std::string_view key, bool value) {
  w.key(key);
  w.value(value);
}

void write_hidden_targets_field(JsonWriter& w, const std::vector<std::string>& ids) {
  w.key("hiddenTargets");
  write_value(w, ids);
}

void write_known_apps_field(JsonWriter& w, const std::vector<KnownApp>& apps) {
  w.key("knownApps");
  write_value(w, apps);
}

void write_source_field(JsonWriter& w, const std::optional<SourceApp>& source) {
  w.key("source");
  write_value(w, source);
}

void write_platform_field(JsonWriter& w) {
  w.key("platform");
  // The platform value is fixed in the text, whatever the record holds.
  w.value("windows");
}

// The key only matters in an error about the top-level value; for a record it is ignored and the
// errors name the inner members.
Result<SourceApp> read_source_app(const JsonValue& value) { return read_whole<SourceApp>(value, "source"); }

Result<Config> read_config(const JsonValue& value) { return read_whole<Config>(value, "config"); }

Result<Config> read_config(std::string_view text) { return read_text<Config>(text, "config"); }

// Text that is valid JSON but not an array fails as wrong type for field "targets"; an empty array
// reads as no targets.
Result<std::vector<Target>> read_targets(std::string_view text) {
  return read_text<std::vector<Target>>(text, "targets");
}

// Each entry needs ts, url, target, targetLabel and via; a missing or null source reads as absent.
Result<std::vector<HistoryItem>> read_history(std::string_view text) {
  return read_text<std::vector<HistoryItem>>(text, "history");
}

}  // namespace lw
