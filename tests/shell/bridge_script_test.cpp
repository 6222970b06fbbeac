// The bridge script, run by a real script engine (node) in documents of several origins:
// an engine that adds it to every document (WebView2 does) gives the bridge and its
// secret to the page's own documents alone.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "program/run_program.h"
#include "shell/bridge.h"
#include "support/test_util.h"

namespace lw {
namespace {

using nlohmann::json;

// Runs each case's script in a fresh context whose location is the case's URL, the way a
// document created at that URL would, and writes whether it got the bridge and what it
// posted.
constexpr const char* kHarness = R"JS(
const vm = require("vm");
const fs = require("fs");
const [casesPath, outPath] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(casesPath, "utf8"));
const out = cases.map(({ url, script }) => {
  const { protocol, host } = new URL(url);
  const context = { location: { protocol, host }, document: { readyState: "complete" }, posted: [], setTimeout };
  context.requestAnimationFrame = (f) => setTimeout(f);
  context.window = context;
  vm.runInNewContext(script, context);
  return { bridge: context.__LINKWARD__ !== undefined, posted: context.posted };
});
fs.writeFileSync(outPath, JSON.stringify(out));
)JS";

TEST(BridgeScript, RunsOnlyInDocumentsOfThePagesOrigin) {
  const char* node = std::getenv("LW_NODE");
  ASSERT_TRUE(node && *node) << "no node to run the script with";
  const std::string token = "0123456789abcdef";
  const BridgeChannel channel{"(text) => posted.push(text)", ""};
  struct Case {
    const char* origin;
    const char* url;
    bool bridge;
  } cases[] = {
      // clang-format off
      {"lw://app", "lw://app/index.html#picker", true},
      {"lw://app", "lw://app.example/index.html", false},
      {"lw://app", "lw://app:8080/index.html", false},
      {"lw://app", "https://app/index.html", false},
      {"https://app.linkward.invalid", "https://app.linkward.invalid/index.html", true},
      {"https://app.linkward.invalid", "https://app.linkward.invalid:443/index.html", true},
      {"https://app.linkward.invalid", "https://app.linkward.invalid:8443/index.html", false},
      {"https://app.linkward.invalid", "http://app.linkward.invalid/index.html", false},
      {"https://app.linkward.invalid", "https://app.linkward.invalid.example/", false},
      {"https://app.linkward.invalid", "https://example.com/", false},
      // clang-format on
  };
  json input = json::array();
  for (const Case& c : cases) {
    input.push_back(
        {{"url", c.url}, {"script", bridge_script("main", token, channel, PageOrigin(c.origin))}});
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
    SCOPED_TRACE(std::string(cases[i].origin) + " " + cases[i].url);
    EXPECT_EQ(out[i]["bridge"], cases[i].bridge);
    json ready = json::array();
    if (cases[i].bridge) ready.push_back(json{{"kind", "ready"}, {"token", token}}.dump());
    EXPECT_EQ(out[i]["posted"], ready);
  }
}

}  // namespace
}  // namespace lw
