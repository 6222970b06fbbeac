/*
 * Tests the JSON records: `Config`, `Target`, `HistoryItem`, `AppInfo` and `PickerRequest`.
 * Writers must produce exact pretty and compact layouts with every member present. Strings must be
 * escaped exactly as `nlohmann::json` escapes them. Readers must restore equal values and fill
 * defaults for missing optional fields. They must reject wrong types, duplicate known keys,
 * invalid UTF-8, trailing text and excessive nesting. The shared `JsonWriter` and the
 * single-member writers are also checked directly.
 */
#include "routing/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lw {
namespace {

// Leaves `siteRulesFirst`, `shiftToPick` and `autostartSet` at their defaults, which the pretty
// form shows as true, true and false. Each rule is id, condition, target and enabled.
Config full_config() {
  Config c;
  c.rules.push_back({"r1", Condition::site("example.com"), "chrome:Default", true});
  c.rules.push_back({"r2", Condition::app("slack.exe", "Slack"), "firefox:work", false});
  c.fallback = "exe:c:\\browsers\\b.exe";
  c.cleanLinks = false;
  c.hiddenTargets = {"edge:Default"};
  c.knownApps.push_back({"slack.exe", "Slack", "C:\\Apps\\slack.exe"});
  c.onboarded = true;
  return c;
}

TEST(Records, EmptyObjectReadsAsDefaultsAndWritesAllMembers) {
  // An empty object is valid, and every missing member takes its default.
  auto c = read_config("{}");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(*c, Config{});
  // Every member is written even at its default, including a null fallback. The order is fixed,
  // the indent is two spaces, and there is no final newline.
  EXPECT_EQ(to_pretty_json(*c),
            "{\n"
            "  \"rules\": [],\n"
            "  \"fallback\": null,\n"
            "  \"cleanLinks\": true,\n"
            "  \"siteRulesFirst\": true,\n"
            "  \"shiftToPick\": true,\n"
            "  \"hiddenTargets\": [],\n"
            "  \"knownApps\": [],\n"
            "  \"onboarded\": false,\n"
            "  \"autostartSet\": false\n"
            "}");
}

TEST(Records, PrettyFormOfAFullConfig) {
  // Each nesting level adds two spaces, and backslashes in paths are doubled.
  EXPECT_EQ(to_pretty_json(full_config()),
            "{\n"
            "  \"rules\": [\n"
            "    {\n"
            "      \"id\": \"r1\",\n"
            "      \"when\": {\n"
            "        \"type\": \"site\",\n"
            "        \"domain\": \"example.com\"\n"
            "      },\n"
            "      \"target\": \"chrome:Default\",\n"
            "      \"enabled\": true\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"r2\",\n"
            "      \"when\": {\n"
            "        \"type\": \"app\",\n"
            "        \"exe\": \"slack.exe\",\n"
            "        \"name\": \"Slack\"\n"
            "      },\n"
            "      \"target\": \"firefox:work\",\n"
            "      \"enabled\": false\n"
            "    }\n"
            "  ],\n"
            "  \"fallback\": \"exe:c:\\\\browsers\\\\b.exe\",\n"
            "  \"cleanLinks\": false,\n"
            "  \"siteRulesFirst\": true,\n"
            "  \"shiftToPick\": true,\n"
            "  \"hiddenTargets\": [\n"
            "    \"edge:Default\"\n"
            "  ],\n"
            "  \"knownApps\": [\n"
            "    {\n"
            "      \"exe\": \"slack.exe\",\n"
            "      \"name\": \"Slack\",\n"
            "      \"path\": \"C:\\\\Apps\\\\slack.exe\"\n"
            "    }\n"
            "  ],\n"
            "  \"onboarded\": true,\n"
            "  \"autostartSet\": false\n"
            "}");
}

TEST(Records, RoundTrips) {
  Config c = full_config();
  auto back = read_config(to_pretty_json(c));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
  // The compact form must read back to the same config as the pretty one.
  auto compact = read_config(to_compact_json(c));
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(*compact, c);

  // clang-format off
  std::vector<Target> targets{{"chrome:Profile 1", "chrome", "Google Chrome", "Work", "a@b.c",
                               "C:\\chrome.exe", {"--profile-directory=Profile 1"}, "#1a73e8",
                               "data:image/png;base64,AA==", std::nullopt},
                              {"exe:c:\\x.exe", "other", "X", std::nullopt, std::nullopt,
                               "C:\\x.exe", {}, "#000000", std::nullopt, std::nullopt}};
  // clang-format on
  auto t = read_targets(to_pretty_json(targets));
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(*t, targets);

  // The largest and smallest 64-bit timestamps must survive the round trip, as must the non-ASCII
  // dot in the label.
  std::vector<HistoryItem> history{
      {18446744073709551615ULL, "https://a.example/", SourceApp{"slack.exe", "C:\\slack.exe", "Slack"},
       "chrome:Default", "Google Chrome · Default", "app"},
      {0, "https://b.example/", std::nullopt, "t", "T", "picked"}};
  auto h = read_history(to_pretty_json(history));
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(*h, history);
}

TEST(Records, EmptyListIsTwoCharacters) {
  // An empty array stays on one line rather than opening and closing on separate lines.
  EXPECT_EQ(to_pretty_json(std::vector<HistoryItem>{}), "[]");
  EXPECT_EQ(to_pretty_json(std::vector<Target>{}), "[]");
}

TEST(Records, StringsCarryOnlyTheRequiredEscapes) {
  AppInfo a{"a.exe", std::string("line\nquote\"back\\slash/\x01\x1f\b\f\r\t") + "caf\xc3\xa9", std::nullopt};
  EXPECT_EQ(to_compact_json(a),
            "{\"exe\":\"a.exe\",\"name\":\"line\\nquote\\\"back\\\\slash/\\u0001\\u001f\\b\\f\\r\\t"
            "caf\xc3\xa9\",\"icon\":null}");
}

// The writer looks at eight bytes at a time: every kind of byte, at every place of strings
// of every length around that, is escaped as a general JSON writer escapes it.
TEST(Records, EscapesWhereverTheByteStands) {
  // clang-format off
  const std::string specials[] = {"\"", "\\", "\n", "\t", "\b", "\f", "\r", std::string(1, '\0'), "\x01", "\x1f",
                                  "\x7f", " ", "/", "\xc3\xa9", "\xf0\x9f\x8c\x90"};
  // clang-format on
  for (std::size_t length = 0; length <= 20; ++length) {
    for (const std::string& special : specials) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, special);
        // At every third position a second copy goes at the end, so strings with two special bytes
        // are covered too.
        if (at % 3 == 0) text.append(special);
        JsonWriter w;
        w.value(text);
        // `nlohmann::json` serves as the reference escaper.
        EXPECT_EQ(w.str(), nlohmann::json(text).dump()) << length << " " << at;
      }
    }
  }
}

TEST(Records, CompactPickerRequest) {
  // An empty host is written as "" and an absent source as null.
  PickerRequest r{7, "https://x.example/", "", std::nullopt, {}};
  EXPECT_EQ(to_compact_json(r),
            "{\"id\":7,\"url\":\"https://x.example/\",\"host\":\"\",\"source\":null,\"targets\":[]}");
  r.source = AppInfo{"slack.exe", "Slack", "data:image/png;base64,"};
  EXPECT_EQ(to_compact_json(r),
            "{\"id\":7,\"url\":\"https://x.example/\",\"host\":\"\",\"source\":{\"exe\":\"slack.exe\","
            "\"name\":\"Slack\",\"icon\":\"data:image/png;base64,\"},\"targets\":[]}");
}

TEST(Records, ConfigReadsThatSucceed) {
  struct Case {
    const char* json;
    // The case lambdas capture nothing, so each converts to this function pointer.
    Config (*expect)();
  };
  // Whitespace around the value is allowed. Unknown keys, keys differing only in case, and
  // repeated unknown keys are all skipped.
  const Case cases[] = {
      {R"({"fallback":null})", [] { return Config{}; }},
      {" \t\r\n{}\n ", [] { return Config{}; }},
      {R"({"CleanLinks":false,"unknown":[1,{"a":null}],"unknown":2})", [] { return Config{}; }},
      {R"({"rules":[{"id":"a","when":{"domain":"x.com","type":"site","exe":"ignored.exe"},"target":"t"}]})",
       [] {
         Config c;
         c.rules.push_back({"a", Condition::site("x.com"), "t", true});
         return c;
       }},
      // Members of the other variant are no fields of this one: skipped, and free to repeat.
      {R"({"rules":[{"id":"a","when":{"type":"app","exe":"a","name":"b","domain":1,"domain":"x"},"target":"t"}]})",
       [] {
         Config c;
         c.rules.push_back({"a", Condition::app("a", "b"), "t", true});
         return c;
       }},
      {R"({"rules":[{"when":{"name":"N","exe":"n.exe","type":"app"},"enabled":false,"target":"t","id":""}]})",
       [] {
         Config c;
         c.rules.push_back({"", Condition::app("n.exe", "N"), "t", false});
         return c;
       }},
  };
  for (const auto& c : cases) {
    auto r = read_config(c.json);
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
    EXPECT_EQ(*r, c.expect()) << c.json;
  }
}

TEST(Records, ReadsThatFail) {
  // These fail for the following reasons. Empty input, a byte-order mark, text after the object,
  // or a non-object top value. Null or a wrong type where a bool or array is required, though a
  // null fallback is allowed. A repeated known key. A rule without a target. A "type" that is
  // missing, repeated, non-string or differently cased. An app condition without a name. A known
  // app without a path. Invalid or truncated UTF-8.
  const char* configs[] = {
      "",
      "   ",
      "\xef\xbb\xbf{}",
      "{} x",
      "{}{}",
      "[]",
      "null",
      R"({"cleanLinks":null})",
      R"({"rules":null})",
      R"({"cleanLinks":"true"})",
      R"({"cleanLinks":1})",
      R"({"rules":[],"rules":[]})",
      R"({"fallback":1})",
      R"({"hiddenTargets":[1]})",
      R"({"rules":[{"id":"a","when":{"type":"site","domain":"x"}}]})",
      R"({"rules":[{"id":"a","when":{"type":"App","exe":"a","name":"b"},"target":"t"}]})",
      R"({"rules":[{"id":"a","when":{"exe":"a","name":"b"},"target":"t"}]})",
      R"({"rules":[{"id":"a","when":{"type":"site","type":"site","domain":"x"},"target":"t"}]})",
      R"({"rules":[{"id":"a","when":{"type":"app","exe":"a"},"target":"t"}]})",
      R"({"rules":[{"id":"a","when":{"type":1,"domain":"x"},"target":"t"}]})",
      R"({"rules":[{"id":"a","when":{"type":"site","domain":"x"},"target":"t","enabled":null}]})",
      R"({"knownApps":[{"exe":"a.exe","name":"A"}]})",
      "{\"a\":\"\xff\"}",
      "{\"a\":\"\xc3\"}",
  };
  for (const char* json : configs) EXPECT_FALSE(read_config(json).ok()) << json;

  const char* targets[] = {
      R"([{"id":"a","family":"f","browserName":"b","exe":"e","args":[]}])",
      R"([{"id":"a","family":"f","browserName":"b","exe":"e","color":"#000000"}])",
      R"([{"id":"a","family":"f","browserName":"b","exe":"e","args":[1],"color":"#000000"}])",
      R"([{"id":null,"family":"f","browserName":"b","exe":"e","args":[],"color":"#000000"}])",
      R"({"id":"a"})",
  };
  for (const char* json : targets) EXPECT_FALSE(read_targets(json).ok()) << json;

  const char* histories[] = {
      R"([{"ts":-1,"url":"u","target":"t","targetLabel":"l","via":"app"}])",
      R"([{"ts":1.5,"url":"u","target":"t","targetLabel":"l","via":"app"}])",
      R"([{"ts":1e9,"url":"u","target":"t","targetLabel":"l","via":"app"}])",
      R"([{"ts":18446744073709551616,"url":"u","target":"t","targetLabel":"l","via":"app"}])",
      R"([{"ts":"1","url":"u","target":"t","targetLabel":"l","via":"app"}])",
      R"([{"ts":1,"url":"u","source":{},"target":"t","targetLabel":"l","via":"app"}])",
      R"([{"ts":1,"ts":2,"url":"u","target":"t","targetLabel":"l","via":"app"}])",
  };
  for (const char* json : histories) EXPECT_FALSE(read_history(json).ok()) << json;
}

TEST(Records, OptionalFieldsReadAsAbsent) {
  // Optional target fields may be null or missing, and both read as absent.
  auto t = read_targets(R"([{"id":"a","family":"f","browserName":"b","exe":"e","args":[],"color":"c",
                             "profileName":null,"icon":null}])");
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_FALSE((*t)[0].profileName);
  EXPECT_FALSE((*t)[0].account);
  EXPECT_FALSE((*t)[0].avatar);
  EXPECT_FALSE((*t)[0].icon);

  auto h = read_history(R"([{"ts":0,"url":"u","source":null,"target":"t","targetLabel":"l","via":"other"},
                            {"ts":1,"url":"u","target":"t","targetLabel":"l","via":"app"}])");
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_FALSE((*h)[0].source);
  EXPECT_EQ((*h)[0].via, "other");
  EXPECT_FALSE((*h)[1].source);
}

TEST(Records, DeepNestingFailsWithoutExhaustingTheStack) {
  // The value of an unknown member holds 200000 nested arrays. Reading must end in an error, and a
  // reader that recursed once per bracket could run out of stack here.
  std::string deep = "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_FALSE(read_config(deep).ok());
}

TEST(Records, MemberWriters) {
  JsonWriter w;
  // Each member writer adds one key and value to the open object, in call order.
  w.begin_object();
  write_bool_field(w, "isDefault", true);
  write_source_field(w, std::nullopt);
  write_hidden_targets_field(w, {"a"});
  write_known_apps_field(w, {});
  write_platform_field(w);
  w.end_object();
  EXPECT_EQ(w.str(),
            R"({"isDefault":true,"source":null,"hiddenTargets":["a"],"knownApps":[],"platform":"windows"})");
}

}  // namespace
}  // namespace lw
