/*
 * Finds the application a link was clicked in by walking up from this process's parent. Launchers
 * that only pass a link on are stepped over, a desktop or system process ends the search, and the
 * first other ancestor's image path is the answer. When the walk yields nothing, the owner of the
 * foreground window is used instead, unless it is this process or a frame host. SystemProcesses
 * answers these questions from the running system, while tests hand find_source_path a ProcessView
 * of their own.
 */
#include "program/source_app.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "discovery/process_identity.h"
#include "platform/process.h"

namespace lw {
namespace {

// Launchers and hosts that only carry a link on to us.
constexpr std::array<std::string_view, 8> kPassThrough = {
    "cmd.exe",      "pwsh.exe",    "powershell.exe", "conhost.exe",
    "rundll32.exe", "dllhost.exe", "openwith.exe",   "msedgewebview2.exe"};

// The desktop itself, and this program: nothing a user would write an app rule for.
constexpr std::array<std::string_view, 13> kStop = {"explorer.exe",
                                                    "svchost.exe",
                                                    "sihost.exe",
                                                    "runtimebroker.exe",
                                                    "searchhost.exe",
                                                    "shellexperiencehost.exe",
                                                    "startmenuexperiencehost.exe",
                                                    "services.exe",
                                                    "wininit.exe",
                                                    "userinit.exe",
                                                    "launchwinapp.exe",
                                                    "applicationframehost.exe",
                                                    "linkward.exe"};

// Counts every ancestor looked at, pass-through ones included: cmd.exe, pwsh.exe, conhost.exe and
// rundll32.exe in a row use up all four, and the walk gives nullopt.
constexpr int kMaxExamined = 4;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// An ancestor whose path cannot be read ends the search with nullopt rather than being passed
// over.
std::optional<std::string> walk_parents(ProcessView& view) {
  auto current = view.parent_of(view.self());
  // The walk also stops as soon as a parent is not known.
  for (int examined = 0; current && examined < kMaxExamined; ++examined) {
    auto path = view.image_path(*current);
    if (!path) return std::nullopt;
    std::string name = name_after_last_separator_lower(*path);
    if (listed(kStop, name)) return std::nullopt;
    if (!listed(kPassThrough, name)) return path;
    current = view.parent_of(*current);
  }
  return std::nullopt;
}

std::optional<std::string> foreground_owner(ProcessView& view) {
  auto pid = view.foreground_process();
  // The foreground window belonging to this very process says nothing about where the link came
  // from.
  if (!pid || *pid == view.self()) return std::nullopt;
  auto path = view.image_path(*pid);
  if (!path) return std::nullopt;
  std::string name = name_after_last_separator_lower(*path);
  // The same two names as in kStop, checked here without the rest of that list.
  if (name == "linkward.exe" || name == "applicationframehost.exe") return std::nullopt;
  return path;
}

class SystemProcesses final : public ProcessView {
 public:
  std::optional<std::uint32_t> parent_of(std::uint32_t pid) override { return parents_(pid); }
  std::uint32_t self() override { return platform::current_process_id(); }
  std::optional<std::string> image_path(std::uint32_t pid) override {
    return platform::process_image_path(pid);
  }
  std::optional<std::uint32_t> foreground_process() override { return platform::foreground_window_process(); }

 private:
  // Obtained once when the object is built; each parent_of call asks it for one step.
  platform::ParentLookup parents_ = platform::process_parents();
};

}  // namespace

std::optional<std::string> find_source_path(ProcessView& view) {
  // The parent chain takes precedence, and the foreground window is consulted only when the walk
  // finds nothing.
  if (auto path = walk_parents(view)) return path;
  return foreground_owner(view);
}

std::optional<SourceApp> detect_source_app() {
  SystemProcesses system;
  auto path = find_source_path(system);
  if (!path) return std::nullopt;
  return source_app_from_path(*path);
}

bool shift_held() { return platform::shift_key_down(); }

}  // namespace lw
