// The contract suite's stage on Linux: the GTK shell module with the real page on
// WebKitGTK, whose side each call plays by a script the probe runs in it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "shell/shell_stage.h"
#include "support/wait_until.h"

namespace lw::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kOrigin = "lw://app";

class GtkStage final : public ShellStage {
 public:
  Status start(ShellApp app) override {
    if (!std::getenv("DISPLAY")) return Error{"needs an X display"};
    Status running = run_shell(LW_SHELL_MODULE, std::move(app), 30s);
    if (!running) return running;
    for (const char* label : {"main", "picker"}) {
      if (!page_ready(label, 30s)) return Error{std::string(label) + "'s page never finished loading"};
    }
    return {};
  }

  std::string page_origin() override { return kOrigin; }

  Result<std::string> page_url(const std::string& label) override {
    Result<json> href = eval(label, "return location.href");
    if (!href) return Error{href.error()};
    return href->is_string() ? href->get<std::string>() : href->dump();
  }

  Result<PageResponse> request(const std::string& label, const std::string& method,
                               const std::string& url) override {
    Result<json> r =
        eval(label, "const r = await fetch(" + json(url).dump() + ", {method: " + json(method).dump() +
                        "});"
                        "const bytes = new Uint8Array(await r.arrayBuffer());"
                        "return {status: r.status, headers: [...r.headers],"
                        "  body: Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}");
    if (!r) return Error{r.error()};
    PageResponse out;
    out.status = r->value("status", 0);
    // Fetch hands the names over in lower case already.
    for (const json& pair : r->value("headers", json::array())) out.headers[pair[0]] = pair[1];
    out.body = unhex(r->value("body", ""));
    return out;
  }

  Result<std::string> invoke(const std::string& label, const std::string& command,
                             const std::string& args_json) override {
    Result<json> r = eval(label, "try { return {value: await __LINKWARD__.invoke(" + json(command).dump() +
                                     ", " + args_json + ")}; } catch (e) { return {rejected: String(e)}; }");
    if (!r) return Error{r.error()};
    if (r->contains("rejected")) return Error{(*r)["rejected"].get<std::string>()};
    return r->value("value", json()).dump();
  }

  // A refused navigation leaves the document as it was; one that goes replaces it, and
  // with it the mark set here.
  Result<bool> navigation_refused(const std::string& label, const std::string& url) override {
    Result<json> set =
        eval(label, "window.__lwStays = true; location.href = " + json(url).dump() + "; return true");
    if (!set) return Error{set.error()};
    bool left = wait_until(
        [&] {
          Result<json> mark = eval(label, "return window.__lwStays === true");
          return !mark || *mark != true;
        },
        2s);
    if (!left) return true;
    if (!page_ready(label, 30s)) return Error{"the page did not come back after going to " + url};
    return false;
  }

  Result<bool> new_window_refused(const std::string& label, const std::string& url) override {
    Result<json> opened = eval(label, "return window.open(" + json(url).dump() + ") === null");
    if (!opened) return Error{opened.error()};
    return *opened == true;
  }

  Status listen(const std::string& label, const std::string& event) override {
    std::string name = json(event).dump();
    Result<json> r = eval(label,
                          "const heard = window.__lwHeard = window.__lwHeard || {};"
                          "const fresh = !(" +
                              name +
                              " in heard);"
                              "heard[" +
                              name +
                              "] = [];"
                              "if (fresh) await __LINKWARD__.listen(" +
                              name + ", (p) => heard[" + name +
                              "].push(JSON.stringify(p)));"
                              "return true");
    if (!r) return Error{r.error()};
    return {};
  }

  Result<std::vector<std::string>> heard(const std::string& label, const std::string& event) override {
    Result<json> r = eval(label, "return (window.__lwHeard || {})[" + json(event).dump() + "] || []");
    if (!r) return Error{r.error()};
    return r->get<std::vector<std::string>>();
  }

  Status draw(const std::string&) override { return {}; }

 private:
  // What an async function body returns in the window's page, parsed.
  Result<json> eval(const std::string& label, const std::string& body) {
    auto done = std::make_shared<std::promise<Result<std::string>>>();
    auto outcome = done->get_future();
    shell().post([this, label, body, done] {
      probe().run_script(label, body, [done](Result<std::string> r) { done->set_value(std::move(r)); });
    });
    if (outcome.wait_for(20s) != std::future_status::ready) return Error{"the script did not end in 20 s"};
    Result<std::string> text = outcome.get();
    if (!text) return Error{text.error()};
    json value = json::parse(*text, nullptr, false);
    if (value.is_discarded()) return Error{"not JSON: " + *text};
    return value;
  }

  // The view's first document is about:blank, complete at once: wait for the page's own.
  bool page_ready(const std::string& label, std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          Result<json> state = eval(label, "return location.protocol + document.readyState");
          return state && *state == "lw:complete";
        },
        limit);
  }
};

}  // namespace

std::unique_ptr<ShellStage> make_stage() { return std::make_unique<GtkStage>(); }

}  // namespace lw::testing
