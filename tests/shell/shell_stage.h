// What the shell contract suite needs of a backend beyond the shell and its probe: the
// shell running on its web engine, and the side of each window's page. With WebKitGTK
// the page is the real one, reached through the probe's scripts; with the WebView2 test
// double no script runs, so the test stands in for the page there and raises the
// engine's events itself.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"
#include "shell/shell_probe.h"

namespace lw::testing {

// What a page got back for a request of its own.
struct PageResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class ShellStage {
 public:
  virtual ~ShellStage() = default;

  virtual Shell& shell() = 0;
  virtual ShellProbe& probe() = 0;
  // The embedded page's origin on this backend, without a trailing slash.
  virtual std::string page_origin() = 0;
  // The address of the document the window's page shows.
  virtual Result<std::string> page_url(const std::string& label) = 0;
  // What the window's page gets when it asks for url (absolute, or a path of its origin)
  // with this method.
  virtual Result<PageResponse> request(const std::string& label, const std::string& method,
                                       const std::string& url) = 0;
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
};

// The shell of this build running app's windows and handlers on a thread of its own,
// with both pages loaded and ready; nullptr (and a test failure) when it cannot start.
std::unique_ptr<ShellStage> start_stage(ShellApp app);

}  // namespace lw::testing
