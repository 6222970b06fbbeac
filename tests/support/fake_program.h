// A stand-in for the program's command handler: sample answers to the commands the
// page makes at start, so the windows show what they would in use.
#pragma once

#include <string>

namespace lw::fake {

inline const char* const kTargets = R"([
  {"id":"chromium:Default","family":"chromium","browserName":"Chrome","profileName":"Work",
   "account":"ada@example.com","exe":"/usr/bin/true","args":["--profile-directory=Default"],
   "color":"#2563eb","avatar":null,"icon":null},
  {"id":"firefox:home","family":"firefox","browserName":"Firefox","profileName":"Home",
   "account":null,"exe":"/usr/bin/true","args":["-P","home"],"color":"#f97316","avatar":null,"icon":null}
])";

inline std::string state_snapshot() {
  return std::string(
             R"({"config":{"rules":[],"fallback":null,"cleanLinks":true,"siteRulesFirst":true,)"
             R"("shiftToPick":true,"hiddenTargets":[],"knownApps":[],"onboarded":true,"autostartSet":true},)"
             R"("targets":)") +
         kTargets + R"(,"history":[],"apps":[],"isDefault":true,"autostart":true,"platform":"windows"})";
}

inline std::string picker_request() {
  return std::string(
             R"({"id":1,"url":"https://example.com/some/page","host":"example.com","source":null,"targets":)") +
         kTargets + "}";
}

// The sample answer to a command the page sends on its own, or "" for others.
inline std::string sample_answer(const std::string& name) {
  if (name == "get_state") return state_snapshot();
  if (name == "picker_pending") return picker_request();
  if (name == "picker_ready" || name == "save_config") return "null";
  return "";
}

}  // namespace lw::fake
