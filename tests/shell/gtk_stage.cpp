/*
 * Plays the page's side of each contract call by running a script in that window's page and
 * reading back its JSON answer. Every call ends in eval, which posts the script to the shell's
 * thread, has the probe run it and waits on a promise for the text it returns. Strings put into
 * scripts go through json(...).dump(), so they arrive as quoted JavaScript literals. start needs
 * an X display, then waits until both pages are loaded. The page keeps the stage's state in
 * window.__lwHeard for listeners and window.__lwStays for navigation checks.
 */
#include "shell/gtk_stage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>

#include "support/wait_until.h"

namespace lw::testing {

using nlohmann::json;
using namespace std::chrono_literals;

Status GtkStage::start(ShellApp app) {
  if (!std::getenv("DISPLAY")) return Error{"needs an X display"};
  Status running = run_shell(LW_SHELL_MODULE, std::move(app), 30s);
  if (!running) return running;
  for (const char* label : {"main", "picker"}) {
    // Each page gets its own 30 s in turn, main first and then picker. Failing that is reported as
    // a failed start.
    if (!page_ready(label, 30s)) return Error{std::string(label) + "'s page never finished loading"};
  }
  return {};
}

std::string GtkStage::page_origin() { return "lw://app"; }

Result<std::string> GtkStage::page_url(const std::string& label) {
  Result<json> href = eval(label, "return location.href");
  if (!href) return Error{href.error()};
  // A non-string href comes back as its JSON text rather than as an error.
  return href->is_string() ? href->get<std::string>() : href->dump();
}

Result<PageResponse> GtkStage::request(const std::string& label, const std::string& method,
                                       const std::string& url) {
  // The body is hex-encoded because the answer must be JSON while the bytes may be anything. For
  // example, bytes 0x0a 0xff become "0aff", which unhex turns back.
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

Result<std::string> GtkStage::invoke(const std::string& label, const std::string& command,
                                     const std::string& args_json) {
  // args_json goes in unquoted, so it must already be a valid JavaScript expression. A rejection
  // is caught and returned as a value, so it comes back as JSON rather than as a failed script.
  Result<json> r = eval(label, "try { return {value: await __LINKWARD__.invoke(" + json(command).dump() +
                                   ", " + args_json + ")}; } catch (e) { return {rejected: String(e)}; }");
  if (!r) return Error{r.error()};
  if (r->contains("rejected")) return Error{(*r)["rejected"].get<std::string>()};
  // A command that resolves to undefined loses "value" in the JSON. It then reads as null and is
  // returned as "null".
  return r->value("value", json()).dump();
}

// The shell's refusal shows in its probe; a navigation that goes replaces the document,
// and with it the mark set here. An address the engine never starts to navigate to
// reaches neither, and leaves the page as it was.
Result<bool> GtkStage::navigation_refused(const std::string& label, const std::string& url) {
  // The count is read first, so only a refusal caused by this navigation counts.
  Result<std::uint64_t> before = probe().refused_navigations(label);
  if (!before) return Error{before.error()};
  Result<json> set =
      eval(label, "window.__lwStays = true; location.href = " + json(url).dump() + "; return true");
  if (!set) return Error{set.error()};
  bool left = false;
  (void)wait_until(
      [&] {
        Result<std::uint64_t> now = probe().refused_navigations(label);
        if (now && *now > *before) return true;
        Result<json> mark = eval(label, "return window.__lwStays === true");
        // If the mark is gone or the script fails, the document was replaced and the page left.
        left = !mark || *mark != true;
        return left;
      },
      2s);
  // When nothing changed within 2 s, the page is unchanged and the navigation counts as refused.
  if (!left) return true;
  // The page did leave, so wait for it to load again before reporting false. Otherwise later calls
  // would hit a page that is still loading.
  if (!page_ready(label, 30s)) return Error{"the page did not come back after going to " + url};
  return false;
}

Result<bool> GtkStage::new_window_refused(const std::string& label, const std::string& url) {
  // window.open returns null when the engine opened no window.
  Result<json> opened = eval(label, "return window.open(" + json(url).dump() + ") === null");
  if (!opened) return Error{opened.error()};
  return *opened == true;
}

Status GtkStage::listen(const std::string& label, const std::string& event) {
  std::string name = json(event).dump();
  // An event is subscribed only once per page. A repeated call only empties its list, so a payload
  // is never recorded twice. Each payload is stored as JSON text.
  Result<json> r = eval(label,
                        "const heard = window.__lwHeard = window.__lwHeard || {};"
                        "const fresh = !(" +
                            name + " in heard); heard[" + name +
                            "] = [];"
                            "if (fresh) await __LINKWARD__.listen(" +
                            name + ", (p) => heard[" + name +
                            "].push(JSON.stringify(p)));"
                            "return true");
  if (!r) return Error{r.error()};
  return {};
}

Result<std::vector<std::string>> GtkStage::heard(const std::string& label, const std::string& event) {
  // An event never listened to yields an empty list.
  Result<json> r = eval(label, "return (window.__lwHeard || {})[" + json(event).dump() + "] || []");
  if (!r) return Error{r.error()};
  return r->get<std::vector<std::string>>();
}

// Nothing to do on this stage. page_draws reads the page's visibility instead.
Status GtkStage::draw(const std::string&) { return {}; }

Result<bool> GtkStage::page_draws(const std::string& label) {
  Result<json> state = eval(label, "return document.visibilityState");
  if (!state) return Error{state.error()};
  // Only "visible" counts as drawing. The standard's other value, "hidden", reads as false.
  return *state == "visible";
}

Result<json> GtkStage::eval(const std::string& label, const std::string& body) {
  // The promise is shared, so the callback can still set it after a 20 s timeout has already
  // returned.
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto outcome = done->get_future();
  // label and body are copied into the task because it runs later on the shell's thread.
  shell().post([this, label, body, done] {
    probe().run_script(label, body, [done](Result<std::string> r) { done->set_value(std::move(r)); });
  });
  if (outcome.wait_for(20s) != std::future_status::ready) return Error{"the script did not end in 20 s"};
  Result<std::string> text = outcome.get();
  if (!text) return Error{text.error()};
  // Parsing does not throw. Text that is not JSON comes back as an error showing that text.
  json value = json::parse(*text, nullptr, false);
  if (value.is_discarded()) return Error{"not JSON: " + *text};
  return value;
}

// The view's first document is about:blank, complete at once: wait for the page's own.
bool GtkStage::page_ready(const std::string& label, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        // For the loaded page this reads "lw:" + "complete" = "lw:complete", so about:blank's
        // complete state does not count.
        Result<json> state = eval(label, "return location.protocol + document.readyState");
        return state && *state == "lw:complete";
      },
      limit);
}

std::unique_ptr<ShellStage> make_stage() { return std::make_unique<GtkStage>(); }

}  // namespace lw::testing
