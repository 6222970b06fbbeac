// A message posted in a view as (the document's URL, the message's text), the bytes split
// at the first 0xFF; the first byte picks the page's origin and the view's window. Only a
// message signed with the view's secret by a document of the page's own origin reaches a
// command or asks anything of the shell, and a command only from a window granted
// commands. Every call and every refusal is answered exactly once with an answer message,
// and the page's notes (ready, frame) never.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "shell/page_origin.h"
#include "support/fake_shell.h"
#include "url/url.h"

namespace {

using nlohmann::json;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// Judged without PageOrigin: the serialised origin for the special scheme, and for "lw",
// whose origin is opaque, the parsed scheme, host and port.
bool document_of(std::string_view origin, std::string_view url) {
  std::optional<lw::Url> parsed = lw::parse_url(url);
  if (!parsed) return false;
  if (origin.starts_with("https:")) return parsed->origin() == origin;
  return parsed->scheme() == "lw" && parsed->hostname() == "app" && parsed->port().empty();
}

bool signed_by_bridge(const json& message) {
  if (!message.is_object()) return false;
  auto token = message.find("token");
  return token != message.end() && token->is_string() && token->get<std::string>() == kToken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.find('\xff');
  const std::string source(rest.substr(0, split));
  const std::string_view text = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

  const std::string_view origin_text = (pick & 1) ? "https://app.linkward.invalid" : "lw://app";
  const std::string label = (pick & 2) ? "picker" : ((pick & 4) ? "main" : "tray");
  lw::PageOrigin origin(origin_text);
  lw::testing::FakeShell shell;
  lw::Bridge bridge(shell, origin);
  // The tray's window is granted nothing, the picker commands alone.
  bridge.set_app({{{"main"}, true, true, true}, {{"picker"}, true, false, false}},
                 [&](lw::Shell&, lw::CommandCall& call) {
                   check(signed_by_bridge(json::parse(text, nullptr, false)));
                   check(document_of(origin_text, source));
                   check(label != "tray");
                   check(call.window == label);
                   check(json::parse(call.args_json, nullptr, false).is_object());
                   if (call.name == "unknown") return false;
                   call.reply(std::string("true"));
                   return true;
                 });

  std::vector<std::string> answers;
  using Kind = lw::BridgeAction::Kind;
  lw::BridgeAction action = bridge.receive({label, std::string(kToken), source}, text,
                                           [&](std::string answer) { answers.push_back(std::move(answer)); });
  const json message = json::parse(text, nullptr, false);
  const bool heard = signed_by_bridge(message) && document_of(origin_text, source);
  if (action.kind != Kind::kNone) check(heard);
  if (action.kind == Kind::kStartDrag) check(label == "main");
  if (action.kind == Kind::kPageReady || action.kind == Kind::kFrameDrawn) {
    check(answers.empty());
  } else {
    check(answers.size() == 1);
    const json answer = json::parse(answers[0], nullptr, false);
    check(answer.is_object() && answer.value("kind", "") == "answer" && answer.contains("ok"));
    if (!heard) check(answer["ok"] == false);
  }
  return 0;
}
