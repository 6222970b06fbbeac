// `linkward` on Linux, the program every click starts. It is linked statically, so a
// start that hands its link to the running instance maps nothing but itself and costs
// little more than a bare process. It carries no ICU: a source application whose name
// needs it is handed over unnamed, and the instance, which has ICU, names it as this
// program would have; so it does with the Shift key, which the instance reads on this
// start's X display. Without a running instance the start is the whole program's work:
// this process becomes `linkward-app` from the same folder, with the same arguments, and
// that program reads them afresh.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "program/command_line.h"
#include "program/program_files.h"
#include "program/single_instance.h"
#include "program/source_app.h"
#include "platform/platform.h"
#include "platform/posix/icu_library.h"
#include "platform/posix/xcb_local_display.h"
#include "platform/posix/xcb_library.h"
#include "platform/startup.h"

// A static program cannot open shared libraries, so this one brings its own providers for
// the two libraries the platform layer otherwise opens at run time. They take the place
// of the platform library's loaders, which the linker then leaves out.
namespace lw::platform {

namespace {
bool icu_wanted = false;
}  // namespace

// XCB is linked in: the source application and the Shift key are read from the X server,
// on this machine's display socket (xcb_local_display.h says why no other).
const XcbLibrary* xcb_library() {
  static const XcbLibrary x{&connect_local_display,
                            &xcb_connection_has_error,
                            &xcb_disconnect,
                            &xcb_get_setup,
                            &xcb_setup_roots_iterator,
                            &xcb_screen_next,
                            &xcb_intern_atom,
                            &xcb_intern_atom_reply,
                            &xcb_get_property,
                            &xcb_get_property_reply,
                            &xcb_get_property_value,
                            &xcb_get_property_value_length,
                            &xcb_get_input_focus,
                            &xcb_get_input_focus_reply,
                            &xcb_query_tree,
                            &xcb_query_tree_reply,
                            &xcb_query_tree_children,
                            &xcb_query_tree_children_length,
                            &xcb_get_window_attributes,
                            &xcb_get_window_attributes_reply,
                            &xcb_query_pointer,
                            &xcb_query_pointer_reply};
  return &x;
}

// ICU is not: only a source application's name beyond ASCII asks for it, and the
// instance finishes that.
const IcuLibrary* icu_library() {
  icu_wanted = true;
  return nullptr;
}

}  // namespace lw::platform

namespace {

constexpr int kAppMissing = 101;

// Becomes the whole program; returns only when that fails.
int become_app(char** argv) {
  std::optional<std::string> app = lw::beside_program(lw::platform::self_exe_path(), lw::kAppProgram);
  if (!app) {
    std::fprintf(stderr, "Could not find the folder of this program\n");
    return kAppMissing;
  }
  argv[0] = app->data();
  ::execv(app->c_str(), argv);
  std::fprintf(stderr, "Could not start %s: %s\n", app->c_str(),
               lw::platform::system_error_text(errno).c_str());
  return kAppMissing;
}

// This start's message, with the Shift key, and the source application's name where it
// needs ICU, left to the instance.
lw::IpcMessage front_message(const std::vector<std::string>& args) {
  lw::StartupOptions options = lw::parse_command_line(args);
  if (!options.link) return lw::IpcMessage::show();
  lw::IpcMessage message = lw::IpcMessage::route(*options.link, lw::detect_source_app(), false);
  message.source_unnamed = lw::platform::icu_wanted && message.source;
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
  if (lw::send_to_running_instance(message)) return 0;
  return become_app(argv);
}
