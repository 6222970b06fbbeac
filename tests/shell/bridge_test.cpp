/*
 * Tests Bridge, which checks each message a view posts and produces the answers and actions for
 * it. receive rejects messages whose token or page URL does not fit the view and origin, and
 * parses the rest. It applies the per-window grants given by set_app, runs commands through the
 * command function and returns an action for ready, frame and drag notes. Each call with an id
 * gets exactly one answer through the BridgeDelivery, sometimes later and from another thread.
 * Further tests cover event_message, HeldEvents, bridge_script and new_bridge_token.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_program.h"
#include "support/fake_shell.h"

namespace lw {
namespace {

using nlohmann::json;

constexpr const char* kToken = "0123456789abcdef";
constexpr const char* kOrigin = "https://app.test";
constexpr const char* kPage = "https://app.test/index.html";
// Its host begins with app.test's host but belongs to another origin, so a view showing this page
// must be refused.
constexpr const char* kElsewhere = "https://app.test.example/index.html";

// Every answer message one message got, as "<id> ok <value>" or "<id> error <text>".
struct Answers {
  // Guards got, because answers to commands that answer later can be delivered from another
  // thread.
  std::mutex mu;
  std::vector<std::string> got;
  // Fulfilled on the first answer so receive() can wait for it. A promise's value may be set only
  // once, hence the size check at 563.
  std::promise<void> first;

  BridgeDelivery delivery() {
    return [this](std::string message) {
      json m = json::parse(message);
      std::lock_guard lock(mu);
      EXPECT_EQ(m["kind"], "answer") << message;
      got.push_back(m["id"].dump() + (m["ok"] == true ? " ok " + m["value"].dump()
                                                      : " error " + m["error"].get<std::string>()));
      if (got.size() == 1) first.set_value();
    };
  }
};

// The fake program's commands, and two that answer as no command should.
bool commands(Shell& shell, CommandCall& call) {
  // Replies twice; the table expects only the first reply to reach the page.
  if (call.name == "twice") {
    call.reply(std::string("1"));
    call.reply(std::string("2"));
  } else if (call.name == "not_json") {
    // The reply is not JSON, which the bridge must turn into a malformed-answer error.
    call.reply(std::string("1);alert(2"));
  } else {
    // The fake program's commands, such as echo, fail, slow and drop, answer as the table's cases
    // show.
    return fake::commands(shell, call);
  }
  return true;
}

// A message as the view's bridge script posts it: signed, and a call with id 7.
std::string signed_message(json message) {
  message["token"] = kToken;
  // An id given in the message is kept, so tests can also sign frame notes with their own id.
  if (!message.contains("id")) message["id"] = 7;
  return message.dump();
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    // Going by the cases, the flags are commands, events and drag: main has all three, picker only
    // events, settings only commands.
    bridge.set_app({BridgeGrant{{"main"}, true, true, true}, BridgeGrant{{"picker"}, false, true, false},
                    BridgeGrant{{"settings"}, true, false, false}},
                   commands);
  }

  // The answers a message got once everything that answers later has answered.
  std::vector<std::string> receive(const BridgeView& view, const std::string& message,
                                   BridgeAction* action = nullptr) {
    Answers answers;
    BridgeAction a = bridge.receive(view, message, answers.delivery());
    if (action) *action = a;
    // The wait is for the first answer; the 50 ms sleep then gives any second answer, as from
    // "twice", time to arrive and show in the result.
    EXPECT_EQ(answers.first.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(answers.mu);
    return answers.got;
  }

  testing::FakeShell shell;
  PageOrigin origin{kOrigin};
  Bridge bridge{shell, origin};
  // A view is its label, the token its script was given, and the URL of the page it shows.
  const BridgeView main{"main", kToken, kPage};
  const BridgeView picker{"picker", kToken, kPage};
  const BridgeView settings{"settings", kToken, kPage};
};

TEST_F(BridgeTest, EachCallGetsExactlyOneAnswer) {
  // The error text for a token that is missing or wrong, or a page from another origin.
  const std::string refused = "7 error This page may not call Linkward";
  const std::string malformed = "7 error Malformed bridge message";
  struct Case {
    const char* what;
    BridgeView view;
    std::string message;
    std::string answer;
  } cases[] = {
      // clang-format off
      {"not JSON", main, "{kind:", "null error This page may not call Linkward"},
      {"no token", main, json{{"kind", "invoke"}, {"id", 7}, {"cmd", "echo"}}.dump(), refused},
      {"another token", main, json{{"kind", "invoke"}, {"id", 7}, {"cmd", "echo"}, {"token", "guess"}}.dump(), refused},
      {"token not a text", main, json{{"kind", "invoke"}, {"id", 7}, {"cmd", "echo"}, {"token", 1}}.dump(), refused},
      {"page from elsewhere", BridgeView{"main", kToken, kElsewhere}, signed_message({{"kind", "invoke"}, {"cmd", "echo"}}), refused},
      {"a list", main, json::array({kToken}).dump(), "null error This page may not call Linkward"},
      {"no kind", main, signed_message({{"cmd", "echo"}}), malformed},
      {"kind not a text", main, signed_message({{"kind", 1}}), malformed},
      {"unknown kind", main, signed_message({{"kind", "eval"}}), malformed},
      {"invoke without an id", main, json{{"kind", "invoke"}, {"cmd", "echo"}, {"token", kToken}}.dump(), "null error Malformed bridge message"},
      {"id not a whole number", main, signed_message({{"kind", "invoke"}, {"cmd", "echo"}, {"id", "7"}}), "null error Malformed bridge message"},
      {"invoke without a name", main, signed_message({{"kind", "invoke"}}), malformed},
      {"name not a text", main, signed_message({{"kind", "invoke"}, {"cmd", 3}}), malformed},
      {"drag granted", main, signed_message({{"kind", "drag"}}), "7 ok null"},
      {"drag not granted", picker, signed_message({{"kind", "drag"}}), "7 error Window picker may not be dragged"},
      {"drag with commands only", settings, signed_message({{"kind", "drag"}}), "7 error Window settings may not be dragged"},
      {"command", main, signed_message({{"kind", "invoke"}, {"cmd", "echo"}, {"args", {{"a", 1}}}}), R"(7 ok {"args":{"a":1},"window":"main"})"},
      {"no arguments", main, signed_message({{"kind", "invoke"}, {"cmd", "echo"}}), R"(7 ok {"args":{},"window":"main"})"},
      {"arguments not an object", main, signed_message({{"kind", "invoke"}, {"cmd", "echo"}, {"args", {1, 2}}}), R"(7 ok {"args":{},"window":"main"})"},
      {"command not granted", picker, signed_message({{"kind", "invoke"}, {"cmd", "echo"}}), "7 error Command echo not allowed"},
      {"unknown command", main, signed_message({{"kind", "invoke"}, {"cmd", "Echo"}}), "7 error Command Echo not found"},
      {"failing command", main, signed_message({{"kind", "invoke"}, {"cmd", "fail"}}), "7 error it failed: \"quoted\""},
      {"answered twice", main, signed_message({{"kind", "invoke"}, {"cmd", "twice"}}), "7 ok 1"},
      {"answered later", main, signed_message({{"kind", "invoke"}, {"cmd", "slow"}}), "7 ok [1,2,3]"},
      {"never answered", main, signed_message({{"kind", "invoke"}, {"cmd", "drop"}}), "7 error The command gave no answer"},
      {"answer not JSON", main, signed_message({{"kind", "invoke"}, {"cmd", "not_json"}}), "7 error The command gave a malformed answer"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Text that is not JSON, or a list, is refused with a null id because no token or id can be
    // read. A signed message without a usable id gets a null-id malformed error. Arguments that
    // are not an object become {}. Command names are case-sensitive. A command that drops its call
    // still gets a "no answer" error.
    EXPECT_EQ(receive(c.view, c.message), std::vector<std::string>{c.answer});
  }
}

// The page's notes get no answer; what they and a drag ask of the shell comes back as
// the action, and only for the embedded page's signed messages.
TEST_F(BridgeTest, NotesAndDragsAskTheShellOnlyFromTheSignedPage) {
  // Same label and token as main, but the page URL is of another origin.
  const BridgeView elsewhere{"main", kToken, kElsewhere};
  struct Case {
    const char* what;
    BridgeView view;
    std::string message;
    BridgeAction::Kind kind;
    std::uint64_t frame;
    std::size_t answers;
  } cases[] = {
      // clang-format off
      {"ready", main, signed_message({{"kind", "ready"}}), BridgeAction::Kind::kPageReady, 0, 0},
      {"ready without an id", main, json{{"kind", "ready"}, {"token", kToken}}.dump(), BridgeAction::Kind::kPageReady, 0, 0},
      {"frame drawn", picker, signed_message({{"kind", "frame"}, {"id", 12}}), BridgeAction::Kind::kFrameDrawn, 12, 0},
      {"frame without an id", picker, json{{"kind", "frame"}, {"token", kToken}}.dump(), BridgeAction::Kind::kNone, 0, 1},
      {"drag granted", main, signed_message({{"kind", "drag"}}), BridgeAction::Kind::kStartDrag, 0, 1},
      {"drag not granted", picker, signed_message({{"kind", "drag"}}), BridgeAction::Kind::kNone, 0, 1},
      {"drag with commands only", settings, signed_message({{"kind", "drag"}}), BridgeAction::Kind::kNone, 0, 1},
      {"ready from elsewhere", elsewhere, signed_message({{"kind", "ready"}}), BridgeAction::Kind::kNone, 0, 1},
      {"frame from elsewhere", elsewhere, signed_message({{"kind", "frame"}}), BridgeAction::Kind::kNone, 0, 1},
      {"drag from elsewhere", elsewhere, signed_message({{"kind", "drag"}}), BridgeAction::Kind::kNone, 0, 1},
      {"ready unsigned", main, json{{"kind", "ready"}}.dump(), BridgeAction::Kind::kNone, 0, 1},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each of these is answered, if at all, before receive returns.
    Answers answers;
    // These cases need no waiting: ready and frame get no answer, drag is answered at once, and
    // refusals or malformed messages are answered before receive returns.
    BridgeAction action = bridge.receive(c.view, c.message, answers.delivery());
    EXPECT_EQ(answers.got.size(), c.answers);
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_EQ(action.frame, c.frame);
  }
}

// The page's bridge script reads these fields and nothing else.
TEST_F(BridgeTest, AnswerMessagesHaveThePagesForm) {
  std::vector<std::string> raw;
  // Keeps the exact messages so their field order and encoding can be compared.
  BridgeDelivery keep = [&raw](std::string message) { raw.push_back(std::move(message)); };
  bridge.receive(main, signed_message({{"kind", "invoke"}, {"cmd", "echo"}, {"args", {{"a", "\u00e9"}}}}),
                 keep);
  bridge.receive(main, signed_message({{"kind", "invoke"}, {"cmd", "fail"}, {"id", 8}}), keep);
  EXPECT_EQ(raw, (std::vector<std::string>{
                     R"({"kind":"answer","id":7,"ok":true,"value":{"args":{"a":"é"},"window":"main"}})",
                     R"({"kind":"answer","id":8,"ok":false,"error":"it failed: \"quoted\""})",
                 }));
  // The boolean picks "message" or "next" as the after field.
  EXPECT_EQ(frame_request_message(3, true), R"({"kind":"frame","id":3,"after":"message"})");
  EXPECT_EQ(frame_request_message(4, false), R"({"kind":"frame","id":4,"after":"next"})");
}

TEST_F(BridgeTest, BeforeTheAppIsSetNothingIsGranted) {
  // A Bridge whose set_app was never called has no grants, so commands are refused and no event
  // message is built.
  Bridge fresh(shell, origin);
  Answers answers;
  fresh.receive(main, signed_message({{"kind", "invoke"}, {"cmd", "echo"}}), answers.delivery());
  EXPECT_EQ(answers.got, std::vector<std::string>{"7 error Command echo not allowed"});
  EXPECT_EQ(fresh.event_message("main", "state-changed", "null"), std::nullopt);
}

TEST_F(BridgeTest, EventsGoOnlyToGrantedWindowsWithAJsonPayload) {
  struct Case {
    const char* label;
    const char* payload;
    std::optional<std::string> script;
  } cases[] = {
      {"main", "null", R"({"kind":"event","event":"state-changed","payload":null})"},
      {"picker", R"({"id":7})", R"({"kind":"event","event":"state-changed","payload":{"id":7}})"},
      {"other", "null", std::nullopt},
      {"main", "{\"id\":", std::nullopt},
      {"main", "1);alert(2", std::nullopt},
  };
  for (const Case& c : cases) {
    // Only windows granted events get a message: main and picker, not settings or unknown labels.
    // A payload that does not parse as JSON gives nullopt rather than a message.
    EXPECT_EQ(bridge.event_message(c.label, "state-changed", c.payload), c.script)
        << c.label << " " << c.payload;
  }
}

TEST(HeldEvents, TheLatestOfEachEventInTheOrderOfTheirLatestSending) {
  HeldEvents held;
  EXPECT_TRUE(held.take().empty());
  // "s2" replaces "s1" and moves after "p1", since order follows each event's latest hold; take()
  // then empties the store.
  held.hold("state-changed", "s1");
  held.hold("picker-request", "p1");
  held.hold("state-changed", "s2");
  EXPECT_EQ(held.take(), (std::vector<std::string>{"p1", "s2"}));
  EXPECT_TRUE(held.take().empty());
}

TEST(BridgeScript, CarriesTheLabelAndTokenAsScriptValues) {
  // The token and label carry placeholder-like text and a quote, and must appear as plain, escaped
  // script strings with no substitution; an empty second channel part becomes null.
  std::string script =
      bridge_script("pi\"cker", "to%LABEL%ken", BridgeChannel{"(text) => %TOKEN%", ""}, PageOrigin(kOrigin));
  EXPECT_NE(script.find(R"(const token = "to%LABEL%ken";)"), std::string::npos);
  EXPECT_NE(script.find(R"(label: "pi\"cker",)"), std::string::npos);
  EXPECT_NE(script.find("const postText = (text) => %TOKEN%;"), std::string::npos);
  EXPECT_NE(script.find("const listen = null;"), std::string::npos);
}

TEST(BridgeScript, EveryViewGetsASecretOfItsOwn) {
  std::string a = new_bridge_token();
  std::string b = new_bridge_token();
  // Each token is 32 characters long, and two calls give different tokens.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace lw
