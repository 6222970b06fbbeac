// A start-with-the-system facility for tests of the program's decisions: it records
// what it was asked and answers from fields the test sets.
#pragma once

#include <string>
#include <vector>

#include "platform/autostart.h"

namespace lw::testing {

class FakeAutostart : public platform::AutostartService {
 public:
  std::vector<std::string> calls;  // "enable", "disable"
  Result<bool> enabled = false;    // what is_enabled answers
  Status change;                   // what enable and disable answer

  Status enable() override {
    calls.push_back("enable");
    return change;
  }
  Status disable() override {
    calls.push_back("disable");
    return change;
  }
  Result<bool> is_enabled() override { return enabled; }
};

}  // namespace lw::testing
