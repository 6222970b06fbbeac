#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_shell.h"

namespace lw {
namespace {

using nlohmann::json;

constexpr const char* kToken = "0123456789abcdef";

// Every answer one message got, as "ok <json>" or "error <text>".
struct Answers {
  std::mutex mu;
  std::vector<std::string> got;
  std::promise<void> first;

  BridgeDelivery delivery() {
    return [this](Result<std::string> answer) {
      std::lock_guard lock(mu);
      got.push_back(answer.ok() ? "ok " + answer.value() : "error " + answer.error());
      if (got.size() == 1) first.set_value();
    };
  }
};

// The program's side: a few kinds of answer, and the window each call came from.
bool commands(Shell&, CommandCall& call) {
  if (call.name == "echo") {
    call.reply(json{{"window", call.window}, {"args", json::parse(call.args_json)}}.dump());
  } else if (call.name == "fail") {
    call.reply(Error{"it failed"});
  } else if (call.name == "twice") {
    call.reply(std::string("1"));
    call.reply(std::string("2"));
  } else if (call.name == "later") {
    std::thread([reply = call.reply] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reply(std::string("\"late\""));
    }).detach();
  } else if (call.name != "drop") {
    return false;
  }
  return true;
}

std::string signed_message(json message) {
  message["token"] = kToken;
  return message.dump();
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    bridge.set_app({BridgeGrant{{"main"}, true, true, true}, BridgeGrant{{"picker"}, false, true, false}},
                   commands);
  }

  // The answers a message got once everything that answers later has answered.
  std::vector<std::string> receive(const BridgeView& view, const std::string& message,
                                   BridgeAction* action = nullptr) {
    Answers answers;
    BridgeAction a = bridge.receive(view, message, answers.delivery());
    if (action) *action = a;
    EXPECT_EQ(answers.first.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(answers.mu);
    return answers.got;
  }

  testing::FakeShell shell;
  Bridge bridge{shell};
  const BridgeView main{"main", kToken, true};
  const BridgeView picker{"picker", kToken, true};
};

TEST_F(BridgeTest, EachMessageGetsExactlyOneAnswer) {
  const std::string refused = "error This page may not call Linkward";
  const std::string malformed = "error Malformed bridge message";
  struct Case {
    const char* what;
    BridgeView view;
    std::string message;
    std::string answer;
  } cases[] = {
      {"not JSON", main, "{kind:", refused},
      {"no token", main, json{{"kind", "invoke"}, {"cmd", "echo"}}.dump(), refused},
      {"another token", main, json{{"kind", "invoke"}, {"cmd", "echo"}, {"token", "guess"}}.dump(), refused},
      {"token not a text", main, json{{"kind", "invoke"}, {"cmd", "echo"}, {"token", 1}}.dump(), refused},
      {"page from elsewhere", BridgeView{"main", kToken, false},
       signed_message({{"kind", "invoke"}, {"cmd", "echo"}}), refused},
      {"a list", main, json::array({kToken}).dump(), refused},
      {"no kind", main, signed_message({{"cmd", "echo"}}), malformed},
      {"kind not a text", main, signed_message({{"kind", 1}}), malformed},
      {"unknown kind", main, signed_message({{"kind", "eval"}}), malformed},
      {"invoke without a name", main, signed_message({{"kind", "invoke"}}), malformed},
      {"name not a text", main, signed_message({{"kind", "invoke"}, {"cmd", 3}}), malformed},
      {"drag granted", main, signed_message({{"kind", "drag"}}), "ok null"},
      {"drag not granted", picker, signed_message({{"kind", "drag"}}),
       "error Window picker may not be dragged"},
      {"command", main, signed_message({{"kind", "invoke"}, {"cmd", "echo"}, {"args", {{"a", 1}}}}),
       R"(ok {"args":{"a":1},"window":"main"})"},
      {"no arguments", main, signed_message({{"kind", "invoke"}, {"cmd", "echo"}}),
       R"(ok {"args":{},"window":"main"})"},
      {"arguments not an object", main,
       signed_message({{"kind", "invoke"}, {"cmd", "echo"}, {"args", {1, 2}}}),
       R"(ok {"args":{},"window":"main"})"},
      {"command not granted", picker, signed_message({{"kind", "invoke"}, {"cmd", "echo"}}),
       "error Command echo not allowed"},
      {"unknown command", main, signed_message({{"kind", "invoke"}, {"cmd", "Echo"}}),
       "error Command Echo not found"},
      {"failing command", main, signed_message({{"kind", "invoke"}, {"cmd", "fail"}}), "error it failed"},
      {"answered twice", main, signed_message({{"kind", "invoke"}, {"cmd", "twice"}}), "ok 1"},
      {"answered later", main, signed_message({{"kind", "invoke"}, {"cmd", "later"}}), "ok \"late\""},
      {"never answered", main, signed_message({{"kind", "invoke"}, {"cmd", "drop"}}),
       "error The command gave no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(receive(c.view, c.message), std::vector<std::string>{c.answer});
  }
}

TEST_F(BridgeTest, OnlyAGrantedDragAsksTheShellToStartIt) {
  BridgeAction action = BridgeAction::none;
  receive(main, signed_message({{"kind", "drag"}}), &action);
  EXPECT_EQ(action, BridgeAction::start_drag);
  receive(picker, signed_message({{"kind", "drag"}}), &action);
  EXPECT_EQ(action, BridgeAction::none);
  receive(BridgeView{"main", kToken, false}, signed_message({{"kind", "drag"}}), &action);
  EXPECT_EQ(action, BridgeAction::none);
}

TEST_F(BridgeTest, BeforeTheAppIsSetNothingIsGranted) {
  Bridge fresh(shell);
  Answers answers;
  fresh.receive(main, signed_message({{"kind", "invoke"}, {"cmd", "echo"}}), answers.delivery());
  EXPECT_EQ(answers.got, std::vector<std::string>{"error Command echo not allowed"});
  EXPECT_EQ(fresh.event_script("main", "state-changed", "null"), std::nullopt);
}

TEST_F(BridgeTest, EventsGoOnlyToGrantedWindowsWithAJsonPayload) {
  struct Case {
    const char* label;
    const char* payload;
    std::optional<std::string> script;
  } cases[] = {
      {"main", "null", R"(window.__LINKWARD__&&window.__LINKWARD__.__emit("state-changed",null))"},
      {"picker", R"({"id":7})",
       R"(window.__LINKWARD__&&window.__LINKWARD__.__emit("state-changed",{"id":7}))"},
      {"other", "null", std::nullopt},
      {"main", "{\"id\":", std::nullopt},
      {"main", "1);alert(2", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bridge.event_script(c.label, "state-changed", c.payload), c.script)
        << c.label << " " << c.payload;
  }
}

TEST(HeldEvents, TheLatestOfEachEventInTheOrderOfTheirLatestSending) {
  HeldEvents held;
  EXPECT_TRUE(held.take().empty());
  held.hold("state-changed", "s1");
  held.hold("picker-request", "p1");
  held.hold("state-changed", "s2");
  EXPECT_EQ(held.take(), (std::vector<std::string>{"p1", "s2"}));
  EXPECT_TRUE(held.take().empty());
}

TEST(BridgeScript, CarriesTheChannelLabelAndTokenAsScriptValues) {
  std::string script = bridge_script("window.channel", "pi\"cker", "to%LABEL%ken");
  EXPECT_NE(script.find("const channel = window.channel;"), std::string::npos);
  EXPECT_NE(script.find(R"(const token = "to%LABEL%ken";)"), std::string::npos);
  EXPECT_NE(script.find(R"(label: "pi\"cker",)"), std::string::npos);
  EXPECT_EQ(script.find("%CHANNEL%"), std::string::npos);
  EXPECT_EQ(script.find("%TOKEN%"), std::string::npos);
}

TEST(BridgeScript, EveryViewGetsASecretOfItsOwn) {
  std::string a = new_bridge_token();
  std::string b = new_bridge_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace lw
