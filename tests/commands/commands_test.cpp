/*
 * Tests dispatch_command through a fixture that builds an App over shared state, a recording host,
 * test parts and fake shell and autostart objects. Each call wraps one command in a CommandCall
 * whose reply fills a promise, and reduces the result to one string: "ok" with the JSON, "error"
 * with its text, "unhandled" or "unanswered". The cases cover exact name matching, the exact text
 * of argument errors, arguments that reach the command bodies, and answers that arrive later from
 * a worker.
 */
#include "commands/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "routing/state.h"
#include "support/fake_autostart.h"
#include "support/fake_shell.h"
#include "support/recording_host.h"
#include "support/sandbox.h"
#include "support/test_util.h"
#include "support/test_parts.h"

namespace lw {
namespace {

using testing::ScopedEnv;

// One call's outcome: "ok <json>", "error <text>", "unhandled" or "unanswered".
struct Outcome {
  // Holds dispatch_command's return value; when it is false, get answers "unhandled" at once
  // without waiting on the future.
  bool handled = false;
  // The reply lambda keeps its own copy of this pointer, so the promise outlives both call() and a
  // move of the Outcome, even when a worker answers later.
  std::shared_ptr<std::promise<std::string>> answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> future = answer->get_future();

  std::string get(std::chrono::seconds wait = std::chrono::seconds(60)) {
    if (!handled) return "unhandled";
    // A reply that never arrives yields "unanswered" after the wait (60 seconds by default) rather
    // than blocking the test forever.
    if (future.wait_for(wait) != std::future_status::ready) return "unanswered";
    return future.get();
  }
};

class Commands : public ::testing::Test {
 protected:
  Outcome call(std::string name, std::string args = "{}") {
    Outcome out;
    CommandCall c;
    c.name = std::move(name);
    c.args_json = std::move(args);
    c.window = "main";
    auto answer = out.answer;
    // Both branches of the Result become a single string, so the tables below can compare whole
    // answers byte for byte.
    c.reply = [answer](Result<std::string> r) { answer->set_value(r ? "ok " + *r : "error " + r.error()); };
    // The return value only says whether the name was dispatched; the answer itself comes only
    // through c.reply, either now or from a worker.
    out.handled = dispatch_command(app_, shell_, autostart_, c);
    return out;
  }

  // Members are initialised in declaration order: state_ must exist before host_ takes its
  // address, and parts_ before app_ receives parts_.files and parts_.launcher.
  testing::Sandbox tmp_;
  SharedState state_{AppState{}};
  testing::RecordingHost host_{&state_};
  testing::TestParts parts_;
  App app_{state_, host_, parts_.files, parts_.launcher};
  testing::FakeShell shell_;
  testing::FakeAutostart autostart_;
};

TEST_F(Commands, NamesMatchWholeAndWithCase) {
  // Each name is a real command changed by case, a trailing space, a missing or extra character,
  // or is empty; none of them may dispatch.
  for (const char* name : {"Get_state", "get_state ", "get_stat", "picker_choose2", "", "PICKER_CANCEL"}) {
    EXPECT_EQ(call(name).get(), "unhandled") << name;
  }
  // An empty list of shell calls shows that no command body ran for any of these names.
  EXPECT_TRUE(shell_.calls.empty());
}

TEST_F(Commands, ArgumentErrorsByteForByte) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // Each answer names the first key that fails in the command's order, e.g. picker_choose without
  // "id" reports "id" while other keys are still present. A non-object "[true]" reads as a missing
  // key, "1e3" is reported as floating point "1000.0", 2^64 is past the unsigned range and reads
  // as floating point, and config errors name the inner field.
  const Case cases[] = {
      {"set_autostart", "{}",
       "error invalid args `enabled` for command `set_autostart`: command set_autostart missing required key "
       "enabled"},
      {"set_autostart", R"({"enabled":"yes"})",
       "error invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"set_autostart", "[true]",
       "error invalid args `enabled` for command `set_autostart`: command set_autostart missing required key "
       "enabled"},
      {"picker_ready", R"({"id":1.5,"height":300})",
       "error invalid args `id` for command `picker_ready`: invalid type: floating point `1.5`, expected an "
       "unsigned integer"},
      {"picker_ready", R"({"id":-1,"height":300})",
       "error invalid args `id` for command `picker_ready`: invalid type: integer `-1`, expected an unsigned "
       "integer"},
      {"picker_ready", R"({"id":"7","height":300})",
       "error invalid args `id` for command `picker_ready`: invalid type: string \"7\", expected an unsigned "
       "integer"},
      {"picker_ready", R"({"id":1e3,"height":300})",
       "error invalid args `id` for command `picker_ready`: invalid type: floating point `1000.0`, expected "
       "an unsigned integer"},
      {"picker_ready", R"({"id":18446744073709551616,"height":300})",
       "error invalid args `id` for command `picker_ready`: invalid type: floating point "
       "`1.8446744073709552e+19`, expected an unsigned integer"},
      {"picker_ready", R"({"height":300})",
       "error invalid args `id` for command `picker_ready`: command picker_ready missing required key id"},
      {"picker_ready", R"({"id":1})",
       "error invalid args `height` for command `picker_ready`: command picker_ready missing required key "
       "height"},
      {"picker_ready", R"({"id":1,"height":null})",
       "error invalid args `height` for command `picker_ready`: invalid type: null, expected a number"},
      {"picker_choose", R"({"target":"x","remember":"once"})",
       "error invalid args `id` for command `picker_choose`: command picker_choose missing required key id"},
      {"picker_choose", R"({"id":1,"target":["x"],"remember":"once"})",
       "error invalid args `target` for command `picker_choose`: invalid type: sequence, expected a string"},
      {"picker_choose", R"({"id":1,"target":"x"})",
       "error invalid args `remember` for command `picker_choose`: command picker_choose missing required "
       "key remember"},
      {"picker_choose", R"({"id":1,"target":"x","remember":true})",
       "error invalid args `remember` for command `picker_choose`: invalid type: boolean `true`, expected a "
       "string"},
      {"test_target", R"({"id":5})",
       "error invalid args `id` for command `test_target`: invalid type: integer `5`, expected a string"},
      {"test_target", R"({"ID":"x"})",
       "error invalid args `id` for command `test_target`: command test_target missing required key id"},
      {"save_config", "{}",
       "error invalid args `config` for command `save_config`: command save_config missing required key "
       "config"},
      {"save_config", R"({"config":{"rules":5}})",
       "error invalid args `config` for command `save_config`: wrong type for field \"rules\""},
      {"save_config", R"({"config":{"knownApps":[{"exe":"a.exe","name":"A"}]}})",
       "error invalid args `config` for command `save_config`: missing field \"path\""},
      {"save_config", R"({"config":"{}"})",
       "error invalid args `config` for command `save_config`: expected an object"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.name, c.args).get(), c.answer) << c.name << " " << c.args;
  }
  // Refused arguments reach no body: nothing was switched, shown or written.
  EXPECT_TRUE(shell_.calls.empty());
  // A config still equal to the default shows that none of the refused save_config calls wrote
  // anything.
  EXPECT_EQ(state_.state.config, Config{});
}

TEST_F(Commands, WellFormedArgumentsReachTheBodies) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // Unknown keys, an id of 2^64-1 and a fractional height are all accepted. Answers such as
  // "already handled" and "Browser not found" come from the command bodies, which shows that those
  // arguments passed the checks.
  const Case cases[] = {
      {"picker_pending", R"({"unused":1})", "ok null"},
      {"picker_ready", R"({"id":1,"height":300})", "ok null"},
      {"picker_ready", R"({"id":18446744073709551615,"height":412.5,"extra":[]})", "ok null"},
      {"picker_choose", R"({"id":1,"target":"x","remember":"once"})", "error This link was already handled"},
      {"picker_cancel", "{}", "ok null"},
      {"show_main_window", "{}", "ok null"},
      {"clear_history", "{}", "ok null"},
      {"test_target", R"({"id":"nope"})", "error Browser not found"},
      {"save_config", R"({"config":{"onboarded":true}})", "ok null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.name, c.args).get(), c.answer) << c.name << " " << c.args;
  }
  EXPECT_TRUE(state_.state.config.onboarded);
  // The shell receives exactly these four calls, in this order, across all the cases above.
  EXPECT_EQ(shell_.calls,
            (std::vector<std::string>{"hide picker", "unminimize main", "show main", "focus main"}));
}

TEST_F(Commands, GetStateIgnoresKeysItDoesNotRead) {
  // Keys that get_state does not read, even ones with odd types, leave its answer the same as with
  // "{}".
  EXPECT_EQ(call("get_state", R"({"config":1,"x":[1,2]})").get(), call("get_state").get());
}

TEST_F(Commands, BoolAnswers) {
  std::string is_default = call("is_default_browser").get();
  // The answer depends on the machine's settings, so either boolean passes.
  EXPECT_TRUE(is_default == "ok true" || is_default == "ok false") << is_default;
  autostart_.enabled = true;
  EXPECT_EQ(call("set_autostart", R"({"enabled":true})").get(), "ok true");
  // Once the fake's change result is set to an Error, set_autostart passes that error's text
  // through unchanged.
  autostart_.change = Error{"no entry for you"};
  EXPECT_EQ(call("set_autostart", R"({"enabled":false})").get(), "error no entry for you");
}

// The slow commands answer from a worker; the main thread is free meanwhile.
TEST_F(Commands, SlowCommandsAnswerLater) {
  // A registry file holding "{}" gives refresh_targets no targets, so both answers are "ok []".
  ASSERT_TRUE(platform::write_file(tmp_.registry_file(), "{}", false));
  Outcome a = call("refresh_targets");
  // The second call is issued before the first is awaited, so both requests are in flight together
  // and each must still get its own answer.
  Outcome b = call("refresh_targets");
  EXPECT_EQ(a.get(), "ok []");
  EXPECT_EQ(b.get(), "ok []");
  std::string apps = call("running_apps").get();
  // The listing depends on the system, so either a JSON array or an error is accepted.
  EXPECT_TRUE(apps.rfind("ok [", 0) == 0 || apps.rfind("error ", 0) == 0) << apps;
}

#ifndef _WIN32
// A listing that fails says why; an empty array would claim that nothing runs.
TEST_F(Commands, ASlowCommandThatFailsAnswersItsError) {
  // DISPLAY names a display the test expects to be unreachable, so the X connection fails and its
  // message comes back as the error.
  ScopedEnv display("DISPLAY", ":65000");
  EXPECT_EQ(call("running_apps").get(), "error Could not connect to the X display");
}
#endif

}  // namespace
}  // namespace lw
