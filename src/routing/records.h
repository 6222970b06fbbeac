// The records the router keeps and exchanges, and their JSON forms. Each record's JSON
// members, their order and which of them a read needs are set once, in its field table in
// records.cpp; an absent optional is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace lw {

// What a rule matches: an application by its executable ("app": exe, name) or a domain
// with its subdomains ("site": domain). Only the fields of its type are meaningful.
struct Condition {
  enum class Type { kApp, kSite };
  Type type = Type::kSite;
  std::string exe;
  std::string name;
  std::string domain;

  static Condition app(std::string exe, std::string name) {
    return {Type::kApp, std::move(exe), std::move(name), {}};
  }
  static Condition site(std::string domain) { return {Type::kSite, {}, {}, std::move(domain)}; }
  bool operator==(const Condition&) const = default;
};

struct Rule {
  std::string id;
  Condition when;
  std::string target;
  bool enabled = true;
  bool operator==(const Rule&) const = default;
};

struct KnownApp {
  std::string exe;
  std::string name;
  std::string path;
  bool operator==(const KnownApp&) const = default;
};

struct Config {
  std::vector<Rule> rules;
  std::optional<std::string> fallback;
  bool cleanLinks = true;
  bool siteRulesFirst = true;
  bool shiftToPick = true;
  std::vector<std::string> hiddenTargets;
  std::vector<KnownApp> knownApps;
  bool onboarded = false;
  bool autostartSet = false;
  bool operator==(const Config&) const = default;
};

struct Target {
  std::string id;
  std::string family;
  std::string browserName;
  std::optional<std::string> profileName;
  std::optional<std::string> account;
  std::string exe;
  std::vector<std::string> args;
  std::string color;
  std::optional<std::string> avatar;
  std::optional<std::string> icon;
  bool operator==(const Target&) const = default;
};

// The application a link came from, as the system names it.
struct SourceApp {
  std::string exe;
  std::string path;
  std::string name;
  bool operator==(const SourceApp&) const = default;
};

struct HistoryItem {
  std::uint64_t ts = 0;
  std::string url;
  std::optional<SourceApp> source;
  std::string target;
  std::string targetLabel;
  std::string via;
  bool operator==(const HistoryItem&) const = default;
};

// Another application as the page shows it: the source of a link, or one running now.
struct AppInfo {
  std::string exe;
  std::string name;
  std::optional<std::string> icon;
  bool operator==(const AppInfo&) const = default;
};

struct PickerRequest {
  std::uint64_t id = 0;
  std::string url;
  std::string host;
  std::optional<AppInfo> source;
  std::vector<Target> targets;
  bool operator==(const PickerRequest&) const = default;
};

// Writers: each appends one value to the writer, in its layout (the record's field table
// in records.cpp gives its members).
void write_json(JsonWriter& w, const Condition& v);
void write_json(JsonWriter& w, const Rule& v);
void write_json(JsonWriter& w, const KnownApp& v);
void write_json(JsonWriter& w, const Config& v);
void write_json(JsonWriter& w, const Target& v);
void write_json(JsonWriter& w, const SourceApp& v);
void write_json(JsonWriter& w, const HistoryItem& v);
void write_json(JsonWriter& w, const AppInfo& v);
void write_json(JsonWriter& w, const PickerRequest& v);
void write_json(JsonWriter& w, const std::vector<Target>& v);
void write_json(JsonWriter& w, const std::vector<HistoryItem>& v);
void write_json(JsonWriter& w, const std::vector<AppInfo>& v);
void write_json(JsonWriter& w, const std::optional<SourceApp>& v);
void write_json(JsonWriter& w, const std::optional<PickerRequest>& v);

// The compact form of a record or list, as commands, events and the pipe carry it.
template <class T>
std::string to_compact_json(const T& v) {
  JsonWriter w(false);
  write_json(w, v);
  return w.take();
}

// The pretty form the data files hold.
template <class T>
std::string to_pretty_json(const T& v) {
  JsonWriter w(true);
  write_json(w, v);
  return w.take();
}

// Member writers for objects built by hand (the state snapshot, the pipe message).
void write_bool_field(JsonWriter& w, std::string_view key, bool value);
void write_hidden_targets_field(JsonWriter& w, const std::vector<std::string>& ids);
void write_known_apps_field(JsonWriter& w, const std::vector<KnownApp>& apps);
void write_source_field(JsonWriter& w, const std::optional<SourceApp>& source);
void write_platform_field(JsonWriter& w);

// Strict readers: a wrong type, a missing required field, a field given twice, null for
// a field that is not optional, or anything but one JSON value fails the whole read.
Result<Config> read_config(std::string_view text);
Result<Config> read_config(const JsonValue& value);
Result<std::vector<Target>> read_targets(std::string_view text);
Result<std::vector<HistoryItem>> read_history(std::string_view text);
Result<SourceApp> read_source_app(const JsonValue& value);

}  // namespace lw
