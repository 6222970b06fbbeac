// The bridge script as each shell hands it to its engine, run by a real script engine
// (node) in documents of several origins: an engine that adds it to every document
// (WebView2 does) gives the bridge and its secret to the page's own documents alone, and
// each engine's channel carries the page's messages out and the shell's in.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/run_program.h"
#include "shell/bridge.h"
#include "shell/gtk/channel.h"
#include "shell/webview2/channel.h"
#include "support/test_util.h"

namespace lw {
namespace {

using nlohmann::json;

// Runs each case's script in a fresh context whose location is the case's URL, the way a
// document created at that URL would, with both engines' message channels; then hands the
// page an event the way its shell does (the channel's listener, or the shell's script
// calling the receive function). Writes whether the document got the bridge, what it
// posted and what it heard.
constexpr const char* kHarness = R"JS(
const vm = require("vm");
const fs = require("fs");
const [casesPath, outPath] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(casesPath, "utf8"));
const out = cases.map(({ url, script, deliver, receive }) => {
  const { protocol, host } = new URL(url);
  const posted = [];
  const listeners = [];
  const context = {
    location: { protocol, host },
    document: { readyState: "complete" },
    setTimeout,
    chrome: {
      webview: {
        postMessage: (text) => posted.push(text),
        addEventListener: (type, listener) => type === "message" && listeners.push(listener),
      },
    },
    webkit: { messageHandlers: { linkward: { postMessage: (text) => posted.push(text) } } },
  };
  context.requestAnimationFrame = (f) => setTimeout(f);
  context.window = context;
  vm.runInNewContext(script, context);
  const bridge = context.__LINKWARD__;
  const heard = [];
  if (bridge) bridge.listen("ping", (payload) => heard.push(payload));
  if (deliver === "listener") {
    const message = { kind: "event", event: "ping", payload: 1 };
    listeners.forEach((listener) => listener({ data: message }));
  } else {
    vm.runInContext(receive, context);
  }
  return { bridge: bridge !== undefined, posted, heard };
});
fs.writeFileSync(outPath, JSON.stringify(out));
)JS";

TEST(BridgeScript, RunsOnlyInDocumentsOfThePagesOrigin) {
  const char* node = std::getenv("LW_NODE");
  ASSERT_TRUE(node && *node) << "no node to run the script with";
  const std::string token = "0123456789abcdef";
  struct Engine {
    const char* origin;
    BridgeChannel channel;
    const char* deliver;  // how its shell hands the page a message
  };
  const Engine webkit{kWebKitPageOrigin, webkit_channel(), "receive"};
  const Engine webview2{kWebView2PageOrigin, webview2_channel(), "listener"};
  struct Case {
    const Engine& engine;
    const char* url;
    bool bridge;
  } cases[] = {
      // clang-format off
      {webkit, "lw://app/index.html#picker", true},
      {webkit, "lw://app.example/index.html", false},
      {webkit, "lw://app:8080/index.html", false},
      {webkit, "https://app/index.html", false},
      {webview2, "https://app.linkward.invalid/index.html", true},
      {webview2, "https://app.linkward.invalid:443/index.html#picker", true},
      {webview2, "https://app.linkward.invalid:8443/index.html", false},
      {webview2, "http://app.linkward.invalid/index.html", false},
      {webview2, "https://app.linkward.invalid.example/", false},
      {webview2, "https://example.com/", false},
      // clang-format on
  };
  json input = json::array();
  for (const Case& c : cases) {
    input.push_back({{"url", c.url},
                     {"script", bridge_script("main", token, c.engine.channel, PageOrigin(c.engine.origin))},
                     {"deliver", c.engine.deliver},
                     {"receive", receive_call(R"({"kind":"event","event":"ping","payload":1})")}});
  }
  testing::TempDir dir;
  std::ofstream(dir.file("harness.js")) << kHarness;
  std::ofstream(dir.file("cases.json")) << input.dump();
  ASSERT_EQ(testing::run_program(node, {dir.file("harness.js"), dir.file("cases.json"), dir.file("out.json")},
                                 dir.file("errors.txt")),
            0)
      << testing::read_all(dir.file("errors.txt"));
  json out = json::parse(std::ifstream(dir.file("out.json")), nullptr, false);
  ASSERT_EQ(out.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].engine.origin) + " " + cases[i].url);
    EXPECT_EQ(out[i]["bridge"], cases[i].bridge);
    json ready = json::array();
    if (cases[i].bridge) ready.push_back(json{{"kind", "ready"}, {"token", token}}.dump());
    EXPECT_EQ(out[i]["posted"], ready);
    EXPECT_EQ(out[i]["heard"], cases[i].bridge ? json::array({1}) : json::array());
  }
}

}  // namespace
}  // namespace lw
