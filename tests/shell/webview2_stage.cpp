// The contract suite's stage on Windows: the Windows shell module on the WebView2 test
// double, where no script runs. The test plays each view's page (page_stand_in.h) and
// raises the engine's events through the double's control.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "shell/shell_stage.h"
#include "support/test_util.h"
#include "support/wait_until.h"
#include "support/webview2_double/double_control.h"
#include "support/webview2_double/double_folder.h"
#include "support/webview2_double/page_stand_in.h"

namespace lw::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// "Name: value" lines, as the shell hands them to the engine.
std::map<std::string, std::string> parse_headers(const std::string& text) {
  // Splits the text at each CRLF, lowercases the name before the first colon and drops the spaces
  // that lead the value; a line with no colon is skipped and a repeated name keeps its last value.
  // For example, "Content-Type:  text/html\r\nX: 1" gives {"content-type": "text/html", "x": "1"}.
  std::map<std::string, std::string> out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t value = line.find_first_not_of(' ', colon + 1);
      out[name] = value == std::string::npos ? "" : line.substr(value);
    }
    // Stepping two characters passes the CRLF; on the last line end equals the text's size, so
    // begin goes past it and the loop ends.
    begin = end + 2;
  }
  return out;
}

class WebView2Stage final : public ShellStage {
 public:
  // The shell goes before the folders and the double it uses.
  ~WebView2Stage() override { stop(); }

  // The labels and titles are copied out before app is moved into run_shell, and the shell is
  // pointed at this stage's temporary data folder.
  Status start(ShellApp app) override {
    control_ = DoubleControl::in_this_process(kDoubleLoader);
    std::vector<std::string> labels, titles;
    for (const WindowDef& w : app.windows) {
      labels.push_back(w.label);
      titles.push_back(w.title);
    }
    app.data_folder = data_.str();
    Status running = run_shell(kDoubleShell, std::move(app), 60s);
    if (!running) return running;
    // Each page is paired with its window's label by position, so pages[i] belongs to labels[i].
    std::vector<PageStandIn> pages = pages_by_title(control_, titles);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // A negative view number is taken as no view for that window; a page that loads answers with
      // an empty object, and anything else is reported with its dump.
      if (pages[i].view() < 0) return Error{"no view for " + labels[i]};
      json loaded_page = pages[i].load();
      if (loaded_page != json::object()) {
        return Error{labels[i] + "'s page did not load: " + loaded_page.dump()};
      }
      pages_[labels[i]] = pages[i];
    }
    return {};
  }

  std::string page_origin() override { return kPageOrigin; }

  Result<std::string> page_url(const std::string& label) override {
    PageStandIn* p = page(label);
    if (!p) return Error{"no page for " + label};
    return p->url();
  }

  Result<PageResponse> request(const std::string& label, const std::string& method,
                               const std::string& url) override {
    PageStandIn* p = page(label);
    if (!p) return Error{"no page for " + label};
    // A URL starting with '/' is made absolute on the page origin, so "/index.html" becomes
    // kPageOrigin followed by "/index.html"; any other URL is passed unchanged.
    std::string uri = url.rfind('/', 0) == 0 ? std::string(kPageOrigin) + url : url;
    json r = control_.call({{"do", "resource"}, {"view", p->view()}, {"uri", uri}, {"method", method}});
    if (r.contains("error")) return Error{r["error"].get<std::string>()};
    // A request the shell did not answer itself counts as an error here, not as an empty response.
    if (!r.value("responded", false)) return Error{"the shell left " + method + " " + uri + " to the engine"};
    PageResponse out;
    out.status = r.value("status", 0);
    out.headers = parse_headers(r.value("headers", ""));
    // The double returns the body hex-encoded, so unhex turns it back into bytes.
    out.body = unhex(r.value("body_hex", ""));
    return out;
  }

  Result<std::string> invoke(const std::string& label, const std::string& command,
                             const std::string& args_json) override {
    PageStandIn* p = page(label);
    if (!p) return Error{"no page for " + label};
    // A reply that is not an object is an error, as is one whose "ok" is missing or false; a
    // missing "value" comes back as "null".
    json answer = p->invoke(command, json::parse(args_json));
    if (!answer.is_object()) return Error{"no answer to " + command};
    if (!answer.value("ok", false)) return Error{answer.value("error", std::string())};
    return answer.value("value", json()).dump();
  }

  // A navigation that went began a new document, whose bridge says again that it listens.
  Result<bool> navigation_refused(const std::string& label, const std::string& url) override {
    PageStandIn* p = page(label);
    if (!p) return Error{"no page for " + label};
    // A cancelled navigation is a refusal; otherwise the new document must load again before the
    // page can be used.
    json r = control_.call({{"do", "navigation_starting"}, {"view", p->view()}, {"uri", url}});
    if (r.contains("error")) return Error{r["error"].get<std::string>()};
    if (r.value("cancelled", false)) return true;
    json again = p->load();
    if (again != json::object()) return Error{"the page did not come back: " + again.dump()};
    return false;
  }

  Result<bool> new_window_refused(const std::string& label, const std::string& url) override {
    PageStandIn* p = page(label);
    if (!p) return Error{"no page for " + label};
    json r = control_.call({{"do", "new_window"}, {"view", p->view()}, {"uri", url}});
    if (r.contains("error")) return Error{r["error"].get<std::string>()};
    // A new-window request that the shell marked as handled counts as refused.
    return r.value("handled", false);
  }

  // Everything the shell posts is recorded anyway: listening is where the count starts.
  Status listen(const std::string& label, const std::string& event) override {
    PageStandIn* p = page(label);
    if (!p) return Error{"no page for " + label};
    std::lock_guard lock(mu_);
    // Stores how many events of this kind the page already has, so heard returns only later ones;
    // listening again moves that starting point forward.
    heard_from_[{label, event}] = p->events(event).size();
    return {};
  }

  Result<std::vector<std::string>> heard(const std::string& label, const std::string& event) override {
    PageStandIn* p = page(label);
    if (!p) return Error{"no page for " + label};
    std::size_t from = 0;
    {
      std::lock_guard lock(mu_);
      // When listen was never called, operator[] inserts 0, and heard returns every event of that
      // kind.
      from = heard_from_[{label, event}];
    }
    std::vector<json> all = p->events(event);
    std::vector<std::string> out;
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i]["payload"].dump());
    return out;
  }

  // Answers the frame requests the page has not answered yet, once there is one.
  Status draw(const std::string& label) override {
    PageStandIn* p = page(label);
    if (!p) return Error{"no page for " + label};
    std::vector<json> asked;
    // Polls until at least one frame request is still unanswered; asked is cleared on each poll so
    // retries do not collect a request twice.
    bool any = wait_until([&] {
      asked.clear();
      std::lock_guard lock(mu_);
      for (const json& m : p->posted()) {
        // Ids are compared by their JSON text, so 1 and "1" stay distinct.
        if (m.value("kind", "") == "frame" && !answered_.count(m["id"].dump())) asked.push_back(m);
      }
      return !asked.empty();
    });
    if (!any) return Error{"the shell asked " + label + "'s page for no frame"};
    for (const json& m : asked) {
      {
        std::lock_guard lock(mu_);
        // The id is marked before the answer is sent, so a later draw does not answer the same
        // request again.
        answered_.insert(m["id"].dump());
      }
      p->send({{"kind", "frame"}, {"id", m["id"]}});
    }
    return {};
  }

  // The engine draws a view whose controller is visible.
  Result<bool> page_draws(const std::string& label) override {
    PageStandIn* p = page(label);
    if (!p) return Error{"no page for " + label};
    // A state that is not an object, or has no "visible" field, means the page does not draw.
    json view = p->state();
    return view.is_object() && view.value("visible", false);
  }

 private:
  // std::map keeps the address of an element stable while other entries are inserted.
  PageStandIn* page(const std::string& label) {
    auto it = pages_.find(label);
    return it == pages_.end() ? nullptr : &it->second;
  }

  TempDir data_;
  DoubleControl control_;
  std::map<std::string, PageStandIn> pages_;
  // mu_ guards heard_from_ and answered_.
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::size_t> heard_from_;
  std::set<std::string> answered_;
};

}  // namespace

// Gives the contract suite this WebView2 stage.
std::unique_ptr<ShellStage> make_stage() { return std::make_unique<WebView2Stage>(); }

}  // namespace lw::testing
