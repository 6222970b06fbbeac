#include "routing/records.h"

#include <array>
#include <utility>

namespace lw {

namespace {

void write_opt_string(JsonWriter& w, const std::optional<std::string>& v) {
  if (v) {
    w.value(*v);
  } else {
    w.null();
  }
}

void write_strings(JsonWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.value(s);
  w.end_array();
}

}  // namespace

void write_json(JsonWriter& w, const Condition& v) {
  w.begin_object();
  w.key("type");
  if (v.type == Condition::Type::App) {
    w.value("app");
    w.key("exe");
    w.value(v.exe);
    w.key("name");
    w.value(v.name);
  } else {
    w.value("site");
    w.key("domain");
    w.value(v.domain);
  }
  w.end_object();
}

void write_json(JsonWriter& w, const Rule& v) {
  w.begin_object();
  w.key("id");
  w.value(v.id);
  w.key("when");
  write_json(w, v.when);
  w.key("target");
  w.value(v.target);
  write_bool_field(w, "enabled", v.enabled);
  w.end_object();
}

void write_json(JsonWriter& w, const KnownApp& v) {
  w.begin_object();
  w.key("exe");
  w.value(v.exe);
  w.key("name");
  w.value(v.name);
  w.key("path");
  w.value(v.path);
  w.end_object();
}

void write_json(JsonWriter& w, const Config& v) {
  w.begin_object();
  w.key("rules");
  write_json(w, v.rules);
  w.key("fallback");
  write_opt_string(w, v.fallback);
  write_bool_field(w, "cleanLinks", v.cleanLinks);
  write_bool_field(w, "siteRulesFirst", v.siteRulesFirst);
  write_bool_field(w, "shiftToPick", v.shiftToPick);
  write_hidden_targets_field(w, v.hiddenTargets);
  write_known_apps_field(w, v.knownApps);
  write_bool_field(w, "onboarded", v.onboarded);
  write_bool_field(w, "autostartSet", v.autostartSet);
  w.end_object();
}

void write_json(JsonWriter& w, const Target& v) {
  w.begin_object();
  w.key("id");
  w.value(v.id);
  w.key("family");
  w.value(v.family);
  w.key("browserName");
  w.value(v.browserName);
  w.key("profileName");
  write_opt_string(w, v.profileName);
  w.key("account");
  write_opt_string(w, v.account);
  w.key("exe");
  w.value(v.exe);
  w.key("args");
  write_strings(w, v.args);
  w.key("color");
  w.value(v.color);
  w.key("avatar");
  write_opt_string(w, v.avatar);
  w.key("icon");
  write_opt_string(w, v.icon);
  w.end_object();
}

void write_json(JsonWriter& w, const SourceApp& v) {
  w.begin_object();
  w.key("exe");
  w.value(v.exe);
  w.key("path");
  w.value(v.path);
  w.key("name");
  w.value(v.name);
  w.end_object();
}

void write_json(JsonWriter& w, const HistoryItem& v) {
  w.begin_object();
  w.key("ts");
  w.value(v.ts);
  w.key("url");
  w.value(v.url);
  write_source_field(w, v.source);
  w.key("target");
  w.value(v.target);
  w.key("targetLabel");
  w.value(v.targetLabel);
  w.key("via");
  w.value(v.via);
  w.end_object();
}

void write_json(JsonWriter& w, const AppInfo& v) {
  w.begin_object();
  w.key("exe");
  w.value(v.exe);
  w.key("name");
  w.value(v.name);
  w.key("icon");
  write_opt_string(w, v.icon);
  w.end_object();
}

void write_json(JsonWriter& w, const PickerRequest& v) {
  w.begin_object();
  w.key("id");
  w.value(v.id);
  w.key("url");
  w.value(v.url);
  w.key("host");
  w.value(v.host);
  w.key("source");
  write_json(w, v.source);
  w.key("targets");
  write_json(w, v.targets);
  w.end_object();
}

void write_bool_field(JsonWriter& w, std::string_view key, bool value) {
  w.key(key);
  w.value(value);
}

void write_hidden_targets_field(JsonWriter& w, const std::vector<std::string>& ids) {
  w.key("hiddenTargets");
  write_strings(w, ids);
}

void write_known_apps_field(JsonWriter& w, const std::vector<KnownApp>& apps) {
  w.key("knownApps");
  write_json(w, apps);
}

void write_source_field(JsonWriter& w, const std::optional<SourceApp>& source) {
  w.key("source");
  write_json(w, source);
}

void write_platform_field(JsonWriter& w) {
  w.key("platform");
  w.value("windows");
}

namespace {

using Kind = JsonValue::Kind;

// The members of one object that are fields of the record being read; a field given
// twice fails, other keys are skipped and may repeat.
template <std::size_t N>
class Fields {
 public:
  explicit Fields(const std::array<std::string_view, N>& names) : names_(names) {}

  Status collect(const JsonValue& v) {
    if (v.kind != Kind::Object) return Error{"expected an object"};
    for (const auto& [key, value] : v.members) {
      for (std::size_t i = 0; i < N; ++i) {
        if (key != names_[i]) continue;
        if (found_[i]) return Error{"field \"" + key + "\" given twice"};
        found_[i] = &value;
      }
    }
    return {};
  }

  const JsonValue* get(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names_[i] == name) return found_[i];
    }
    return nullptr;
  }

 private:
  std::array<std::string_view, N> names_;
  std::array<const JsonValue*, N> found_{};
};

Error missing(std::string_view name) { return Error{"missing field \"" + std::string(name) + "\""}; }
Error wrong_type(std::string_view name) {
  return Error{"wrong type for field \"" + std::string(name) + "\""};
}

template <std::size_t N>
Status get_string(const Fields<N>& f, std::string_view name, std::string& out) {
  const JsonValue* v = f.get(name);
  if (!v) return missing(name);
  if (v->kind != Kind::String) return wrong_type(name);
  out = v->string;
  return {};
}

template <std::size_t N>
Status get_opt_string(const Fields<N>& f, std::string_view name, std::optional<std::string>& out) {
  const JsonValue* v = f.get(name);
  if (!v || v->kind == Kind::Null) return {};
  if (v->kind != Kind::String) return wrong_type(name);
  out = v->string;
  return {};
}

template <std::size_t N>
Status get_bool(const Fields<N>& f, std::string_view name, bool& out) {
  const JsonValue* v = f.get(name);
  if (!v) return {};
  if (v->kind != Kind::Bool) return wrong_type(name);
  out = v->boolean;
  return {};
}

Status read_string_list(const JsonValue& v, std::string_view name, std::vector<std::string>& out) {
  if (v.kind != Kind::Array) return wrong_type(name);
  for (const auto& item : v.items) {
    if (item.kind != Kind::String) return wrong_type(name);
    out.push_back(item.string);
  }
  return {};
}

template <class T, class ReadOne>
Status read_list(const JsonValue& v, std::string_view name, std::vector<T>& out, ReadOne read_one) {
  if (v.kind != Kind::Array) return wrong_type(name);
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    auto r = read_one(item);
    if (!r) return Error{r.error()};
    out.push_back(std::move(*r));
  }
  return {};
}

#define LW_TRY(expr)                    \
  do {                                  \
    Status lw_status_ = (expr);         \
    if (!lw_status_) return Error{lw_status_.error()}; \
  } while (0)

Result<Condition> read_condition(const JsonValue& v) {
  Fields<4> f({"type", "exe", "name", "domain"});
  LW_TRY(f.collect(v));
  const JsonValue* type = f.get("type");
  if (!type) return missing("type");
  if (type->kind != Kind::String) return wrong_type("type");
  Condition c;
  if (type->string == "app") {
    c.type = Condition::Type::App;
    LW_TRY(get_string(f, "exe", c.exe));
    LW_TRY(get_string(f, "name", c.name));
  } else if (type->string == "site") {
    c.type = Condition::Type::Site;
    LW_TRY(get_string(f, "domain", c.domain));
  } else {
    return Error{"unknown condition type \"" + type->string + "\""};
  }
  return c;
}

Result<Rule> read_rule(const JsonValue& v) {
  Fields<4> f({"id", "when", "target", "enabled"});
  LW_TRY(f.collect(v));
  Rule r;
  LW_TRY(get_string(f, "id", r.id));
  const JsonValue* when = f.get("when");
  if (!when) return missing("when");
  auto c = read_condition(*when);
  if (!c) return Error{c.error()};
  r.when = std::move(*c);
  LW_TRY(get_string(f, "target", r.target));
  LW_TRY(get_bool(f, "enabled", r.enabled));
  return r;
}

Result<KnownApp> read_known_app(const JsonValue& v) {
  Fields<3> f({"exe", "name", "path"});
  LW_TRY(f.collect(v));
  KnownApp a;
  LW_TRY(get_string(f, "exe", a.exe));
  LW_TRY(get_string(f, "name", a.name));
  LW_TRY(get_string(f, "path", a.path));
  return a;
}

Result<Target> read_target(const JsonValue& v) {
  Fields<10> f({"id", "family", "browserName", "profileName", "account", "exe", "args", "color",
                "avatar", "icon"});
  LW_TRY(f.collect(v));
  Target t;
  LW_TRY(get_string(f, "id", t.id));
  LW_TRY(get_string(f, "family", t.family));
  LW_TRY(get_string(f, "browserName", t.browserName));
  LW_TRY(get_opt_string(f, "profileName", t.profileName));
  LW_TRY(get_opt_string(f, "account", t.account));
  LW_TRY(get_string(f, "exe", t.exe));
  const JsonValue* args = f.get("args");
  if (!args) return missing("args");
  LW_TRY(read_string_list(*args, "args", t.args));
  LW_TRY(get_string(f, "color", t.color));
  LW_TRY(get_opt_string(f, "avatar", t.avatar));
  LW_TRY(get_opt_string(f, "icon", t.icon));
  return t;
}

Result<HistoryItem> read_history_item(const JsonValue& v) {
  Fields<6> f({"ts", "url", "source", "target", "targetLabel", "via"});
  LW_TRY(f.collect(v));
  HistoryItem h;
  const JsonValue* ts = f.get("ts");
  if (!ts) return missing("ts");
  if (ts->kind != Kind::Unsigned) return wrong_type("ts");
  h.ts = ts->unsigned_value;
  LW_TRY(get_string(f, "url", h.url));
  if (const JsonValue* src = f.get("source"); src && src->kind != Kind::Null) {
    auto s = read_source_app(*src);
    if (!s) return Error{s.error()};
    h.source = std::move(*s);
  }
  LW_TRY(get_string(f, "target", h.target));
  LW_TRY(get_string(f, "targetLabel", h.targetLabel));
  LW_TRY(get_string(f, "via", h.via));
  return h;
}

}  // namespace

Result<SourceApp> read_source_app(const JsonValue& v) {
  Fields<3> f({"exe", "path", "name"});
  LW_TRY(f.collect(v));
  SourceApp s;
  LW_TRY(get_string(f, "exe", s.exe));
  LW_TRY(get_string(f, "path", s.path));
  LW_TRY(get_string(f, "name", s.name));
  return s;
}

Result<Config> read_config(const JsonValue& v) {
  Fields<9> f({"rules", "fallback", "cleanLinks", "siteRulesFirst", "shiftToPick", "hiddenTargets",
               "knownApps", "onboarded", "autostartSet"});
  LW_TRY(f.collect(v));
  Config c;
  if (const JsonValue* rules = f.get("rules")) LW_TRY(read_list(*rules, "rules", c.rules, read_rule));
  LW_TRY(get_opt_string(f, "fallback", c.fallback));
  LW_TRY(get_bool(f, "cleanLinks", c.cleanLinks));
  LW_TRY(get_bool(f, "siteRulesFirst", c.siteRulesFirst));
  LW_TRY(get_bool(f, "shiftToPick", c.shiftToPick));
  if (const JsonValue* hidden = f.get("hiddenTargets")) {
    LW_TRY(read_string_list(*hidden, "hiddenTargets", c.hiddenTargets));
  }
  if (const JsonValue* apps = f.get("knownApps")) {
    LW_TRY(read_list(*apps, "knownApps", c.knownApps, read_known_app));
  }
  LW_TRY(get_bool(f, "onboarded", c.onboarded));
  LW_TRY(get_bool(f, "autostartSet", c.autostartSet));
  return c;
}

Result<Config> read_config(std::string_view text) {
  auto v = parse_json_strict(text);
  if (!v) return Error{v.error()};
  return read_config(*v);
}

Result<std::vector<Target>> read_targets(std::string_view text) {
  auto v = parse_json_strict(text);
  if (!v) return Error{v.error()};
  std::vector<Target> out;
  LW_TRY(read_list(*v, "targets", out, read_target));
  return out;
}

Result<std::vector<HistoryItem>> read_history(std::string_view text) {
  auto v = parse_json_strict(text);
  if (!v) return Error{v.error()};
  std::vector<HistoryItem> out;
  LW_TRY(read_list(*v, "history", out, read_history_item));
  return out;
}

}  // namespace lw
