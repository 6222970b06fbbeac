// `linkward` on Linux, the program every click starts. It is linked statically, so a
// start that hands its link to the running instance maps nothing but itself and costs
// little more than a bare process. It carries no ICU: a source application whose name
// needs it is handed over unnamed, and the instance, which has ICU, names it as this
// program would have; so it does with the Shift key, which the instance reads on this
// start's X display. Without a running instance the start is the whole program's work:
// this process becomes `linkward-app` from the same folder, with the same arguments, and
// that program reads them afresh.
#include <string>
#include <vector>

#include "base/report.h"
#include "program/command_line.h"
#include "program/program_files.h"
#include "program/single_instance.h"
#include "program/source_app.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/startup.h"
#include "platform/static_program.h"

namespace {

// Becomes the whole program, which sends the link again under the same id; returns only
// when that fails, as a build that cannot become the running instance does.
int become_app(int argc, char** argv, const lw::IpcMessage& message) {
  std::optional<std::string> app = lw::beside_program(lw::platform::self_exe_path(), lw::kAppProgram);
  if (!app) {
    lw::report_build_failure("Could not find the folder of this program");
    return lw::kBuildFailedStatus;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!message.id.empty()) args.push_back(std::string(lw::kMessageIdSwitch) + message.id);
  lw::Status became = lw::platform::become_program(*app, args);
  lw::report_build_failure("Could not start " + *app + ": " + became.error());
  return lw::kBuildFailedStatus;
}

// This start's message, with the Shift key, and the source application's name where it
// needs ICU, left to the instance.
lw::IpcMessage front_message(const std::vector<std::string>& args) {
  lw::StartupOptions options = lw::parse_command_line(args);
  if (!options.link) return lw::IpcMessage::show();
  lw::IpcMessage message = lw::IpcMessage::route(*options.link, lw::detect_source_app(), false);
  message.id = lw::new_message_id();
  message.source_unnamed = lw::platform::icu_was_wanted() && message.source;
  // Connecting to the X server costs a start more than all the rest of its work; the
  // instance, connected already, reads the key on this start's display as it takes the
  // link, at about the moment this start would have.
  if (auto display = lw::platform::get_env("DISPLAY"); display && !display->empty()) {
    message.shift_display = *display;
  }
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  lw::IpcMessage message = front_message(std::vector<std::string>(argv + 1, argv + argc));
  lw::Sent sent = lw::send_to_running_instance(message);
  if (sent) return 0;
  // The whole program would send its link again, to an instance that may still open it.
  if (sent.unanswered) {
    lw::report_not_delivered(message, sent.error(), true);
    return lw::kNotDeliveredStatus;
  }
  return become_app(argc, argv, message);
}
