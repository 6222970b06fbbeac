#include "program/pages_unavailable.h"

#include "platform/platform.h"
#include "routing/picker_handoff.h"

namespace lw {

namespace {

#ifdef _WIN32
constexpr const char* kEngine = "the Microsoft Edge WebView2 Runtime";
constexpr const char* kEngineSource = "https://developer.microsoft.com/microsoft-edge/webview2/";
#else
constexpr const char* kEngine = "the WebKitGTK web engine";
constexpr const char* kEngineSource = "your system's packages";
#endif

#ifdef _WIN32
// The shell tries the engine again when a window is asked for.
constexpr const char* kRestart = "choose Open Linkward from its tray icon.";
#else
constexpr const char* kRestart = "quit Linkward from its tray icon and start it again.";
#endif

constexpr const char* kMeanwhile =
    "Meanwhile Linkward goes on opening links by your rules. A link that would need the picker "
    "opens in your fallback browser or, when none is set, in the first browser the picker would "
    "list.";

std::string with_detail(const std::string& detail) { return detail.empty() ? "" : detail + "\n\n"; }

}  // namespace

UserMessage pages_unavailable_message(const PagesUnavailable& why, const std::string& data_folder,
                                      bool data_folder_writable) {
  std::string text = "Linkward cannot show its windows: ";
  if (why.engine_missing) {
    text +=
        std::string(kEngine) + " is not installed.\n\nGet it from " + kEngineSource + ", then " + kRestart;
  } else if (!data_folder_writable) {
    text += std::string(kEngine) + " cannot keep its data in " + data_folder + ".\n\n" +
            with_detail(why.detail) + "Make sure that folder can be written to, then " + kRestart;
  } else {
    text += std::string(kEngine) + " failed to start.\n\n" + with_detail(why.detail) +
            "Repairing or installing it again from " + kEngineSource + " may help; then " + kRestart;
  }
  text += "\n\n";
  text += kMeanwhile;
  return UserMessage{"Linkward", std::move(text)};
}

bool folder_writable(const std::string& folder) {
  if (!platform::create_dirs(folder)) return false;
  std::string probe = folder + platform::kPathSep + ".write-probe";
  if (!platform::write_file(probe, "", false)) return false;
  (void)platform::remove_file(probe);
  return true;
}

void handle_pages_unavailable(App app, ShellHost& host, const PagesUnavailable& why,
                              const std::string& data_folder, const TellUser& tell) {
  // Only now that the host says so: a link handed to the picker from here on no longer
  // waits there, and one that got there before is taken out here.
  if (host.pages_gone()) open_pending_without_picker(app);
  bool writable = why.engine_missing || folder_writable(data_folder);
  tell(pages_unavailable_message(why, data_folder, writable));
}

}  // namespace lw
