// What the shell contract suite needs of a backend beyond the shell and its probe: the
// shell running on its web engine, and the side of each window's page. With WebKitGTK
// the page is the real one, reached through the probe's scripts; with the WebView2 test
// double no script runs, so the test stands in for the page there and raises the
// engine's events itself.
#pragma once

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "program/shell_loader.h"
#include "shell/shell.h"
#include "shell/shell_probe.h"
#include "support/shell_probe.h"

namespace lw::testing {

// What a page got back for a request of its own.
struct PageResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Both backends carry bytes through their JSON as hexadecimal text.
inline std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

class ShellStage {
 public:
  virtual ~ShellStage() { stop(); }

  // Runs the shell with app's windows, handlers and setup hook until both pages are loaded
  // and ready.
  virtual Status start(ShellApp app) = 0;

  Shell& shell() { return *shell_; }
  ShellProbe& probe() { return *probe_; }
  // The embedded page's origin on this backend, without a trailing slash.
  virtual std::string page_origin() = 0;
  // The address of the document the window's page shows.
  virtual Result<std::string> page_url(const std::string& label) = 0;
  // What the window's page gets when it asks for url (absolute, or a path of its origin)
  // with this method.
  virtual Result<PageResponse> request(const std::string& label, const std::string& method,
                                       const std::string& url) = 0;
  // Calls a command as the window's page does: the answer (JSON text), or the text the
  // call was rejected with.
  virtual Result<std::string> invoke(const std::string& label, const std::string& command,
                                     const std::string& args_json) = 0;
  // Whether the shell kept the window's page where it was when the page went to url
  // (a link followed in its main frame); a page that went is loaded again, ready.
  virtual Result<bool> navigation_refused(const std::string& label, const std::string& url) = 0;
  // Whether the shell kept the page from opening url in a new window.
  virtual Result<bool> new_window_refused(const std::string& label, const std::string& url) = 0;
  // From now on the window's page records the events of this name it receives.
  virtual Status listen(const std::string& label, const std::string& event) = 0;
  // The payloads (JSON text) of the events of this name the page received since it began
  // to listen, oldest first.
  virtual Result<std::vector<std::string>> heard(const std::string& label, const std::string& event) = 0;
  // Lets the window's page draw the frame that the shell waits for before it shows the
  // window; a real engine draws by itself.
  virtual Status draw(const std::string& label) = 0;
  // Whether the window's page draws now, as the engine tells the page (a page that does
  // not is hidden to itself, and leaves work it would only show).
  virtual Result<bool> page_draws(const std::string& label) = 0;

 protected:
  // Loads the shell module at module_path and runs app's loop on a thread of its own,
  // until the loop has started.
  Status run_shell(const std::string& module_path, ShellApp app, std::chrono::seconds limit) {
    // As the running instance loads its shell.
    app.load_time_variables = set_shell_environment();
    auto loaded = load_shell(module_path);
    if (!loaded) return Error{loaded.error()};
    shell_ = std::move(*loaded);
    auto probe = probe_shell(module_path, *shell_);
    if (!probe) return Error{probe.error()};
    probe_ = *probe;
    auto ready = std::make_shared<std::promise<void>>();
    auto started = ready->get_future();
    app.on_setup = [ready, own = std::move(app.on_setup)](Shell& shell) -> Status {
      Status set_up = own ? own(shell) : Status{};
      ready->set_value();
      return set_up;
    };
    // The toolkit's objects go with the thread that ran its loop.
    loop_ = std::thread([this, app = std::move(app)]() mutable {
      shell_->run(std::move(app));
      shell_.reset();
    });
    if (started.wait_for(limit) != std::future_status::ready) return Error{"the shell's loop never started"};
    return {};
  }

  // Ends the loop; what a stage of its own holds for the shell goes after this.
  void stop() {
    if (!loop_.joinable()) return;
    shell_->exit(0);
    loop_.join();
  }

 private:
  std::unique_ptr<Shell> shell_;
  ShellProbe* probe_ = nullptr;
  std::thread loop_;
};

// The stage of this build's shell, not started yet.
std::unique_ptr<ShellStage> make_stage();

}  // namespace lw::testing
