// A test standing in for the embedded page of one WebView2 view of the double: it reads
// the bridge's secret from the script the shell added, posts the page's messages signed
// with it, and reads what the shell posted back.
#pragma once

#include <windows.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/wide.h"
#include "support/webview2_double/double_control.h"

namespace lw::testing {

inline constexpr const char* kPageOrigin = "https://app.linkward.invalid";

// The title of a window, as the label of its view is found.
inline std::string window_title(HWND hwnd) {
  wchar_t text[256] = {};
  GetWindowTextW(hwnd, text, 256);
  return platform::from_wide(text);
}

class PageStandIn {
 public:
  using json = nlohmann::json;

  PageStandIn() = default;
  PageStandIn(const DoubleControl* control, int view) : control_(control), view_(view) {}

  int view() const { return view_; }
  json state() const {
    json views = control_->views();
    return view_ < static_cast<int>(views.size()) ? views[view_] : json();
  }
  HWND hwnd() const { return reinterpret_cast<HWND>(state().value("hwnd", std::uintptr_t{0})); }
  // The document the view was sent to.
  std::string url() const {
    json s = state();
    return s.contains("navigated") && !s["navigated"].empty() ? s["navigated"].back().get<std::string>() : "";
  }

  // The secret the bridge script signs the page's messages with.
  std::string token() const {
    json s = state();
    if (!s.contains("scripts") || s["scripts"].empty()) return "";
    std::string script = s["scripts"][0];
    const std::string mark = "const token = ";
    std::size_t at = script.find(mark);
    if (at == std::string::npos) return "";
    std::size_t end = script.find(';', at);
    json value = json::parse(script.substr(at + mark.size(), end - at - mark.size()), nullptr, false);
    return value.is_string() ? value.get<std::string>() : "";
  }

  // Posts a message as the page at source would (the page's own document by default),
  // signed with the secret unless it carries a token already; the double's answer.
  json send(json message, std::optional<std::string> source = std::nullopt) const {
    if (!message.contains("token")) message["token"] = token();
    return control_->call({{"do", "web_message"},
                           {"view", view_},
                           {"source", source ? *source : url()},
                           {"message", message.dump()}});
  }

  // What the shell posted to the page so far, each parsed.
  std::vector<json> posted() const {
    std::vector<json> out;
    json s = state();
    if (!s.contains("posted")) return out;
    for (const auto& text : s["posted"]) out.push_back(json::parse(text.get<std::string>(), nullptr, false));
    return out;
  }

  // The answer message to the call with this id, once posted; null at the deadline.
  json answer(std::uint64_t id, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    json found;
    wait_until(
        [&] {
          for (const json& m : posted()) {
            if (m.value("kind", "") == "answer" && m.value("id", json()) == id) {
              found = m;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }

  // Calls a command as the page's bridge does and waits for its answer message.
  json invoke(const std::string& cmd, json args = json::object(),
              std::optional<std::string> source = std::nullopt) {
    std::uint64_t id = next_id();
    send({{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}, source);
    return answer(id);
  }

  // The view starts its document and the bridge says the page listens.
  json load() const {
    std::string uri = url();
    json started = control_->call({{"do", "navigation_starting"}, {"view", view_}, {"uri", uri}});
    if (started.contains("error") || started.value("cancelled", true)) return started;
    // A shell need not listen for the end of a navigation.
    if (state()["handlers"].value("NavigationCompleted", 0) > 0) {
      json completed = control_->call({{"do", "navigation_completed"}, {"view", view_}, {"success", true}});
      if (completed.contains("error")) return completed;
    }
    return send({{"kind", "ready"}});
  }

  // The events posted so far by this name, oldest first.
  std::vector<json> events(const std::string& name) const {
    std::vector<json> out;
    for (const json& m : posted()) {
      if (m.value("kind", "") == "event" && m.value("event", "") == name) out.push_back(m);
    }
    return out;
  }

  static std::uint64_t next_id() {
    static std::atomic<std::uint64_t> id{1000};
    return ++id;
  }

 private:
  const DoubleControl* control_ = nullptr;
  int view_ = -1;
};

// The pages of the views made for windows of these titles in a process, once both views
// exist; empty ones at the deadline.
inline std::vector<PageStandIn> pages_by_title(const DoubleControl& control,
                                               const std::vector<std::string>& titles,
                                               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  std::vector<PageStandIn> pages(titles.size());
  wait_until(
      [&] {
        nlohmann::json views = control.views();
        std::size_t found = 0;
        for (std::size_t v = 0; v < views.size(); ++v) {
          std::string title = window_title(reinterpret_cast<HWND>(views[v].value("hwnd", std::uintptr_t{0})));
          for (std::size_t t = 0; t < titles.size(); ++t) {
            // The latest view of a window is its page.
            if (title == titles[t]) pages[t] = PageStandIn(&control, static_cast<int>(v));
          }
        }
        for (const auto& p : pages) found += p.view() >= 0 && !p.url().empty() ? 1 : 0;
        return found == titles.size();
      },
      limit);
  return pages;
}

}  // namespace lw::testing
