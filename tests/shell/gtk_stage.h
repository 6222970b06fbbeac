// The contract suite's stage on Linux: the GTK shell module with the real page on
// WebKitGTK, whose side each call plays by a script the probe runs in it. The GTK shell's
// own suite runs on it too, with scripts of its own.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/shell_stage.h"

namespace lw::testing {

class GtkStage final : public ShellStage {
 public:
  Status start(ShellApp app) override;
  std::string page_origin() override;
  Result<std::string> page_url(const std::string& label) override;
  Result<PageResponse> request(const std::string& label, const std::string& method,
                               const std::string& url) override;
  Result<std::string> invoke(const std::string& label, const std::string& command,
                             const std::string& args_json) override;
  Result<bool> navigation_refused(const std::string& label, const std::string& url) override;
  Result<bool> new_window_refused(const std::string& label, const std::string& url) override;
  Status listen(const std::string& label, const std::string& event) override;
  Result<std::vector<std::string>> heard(const std::string& label, const std::string& event) override;
  Status draw(const std::string& label) override;
  Result<bool> page_draws(const std::string& label) override;

  // What an async function body returns in the window's page, parsed.
  Result<nlohmann::json> eval(const std::string& label, const std::string& body);

 private:
  bool page_ready(const std::string& label, std::chrono::milliseconds limit);
};

}  // namespace lw::testing
