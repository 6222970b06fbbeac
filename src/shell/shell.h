// The desktop application shell: native windows that host the embedded web page, the
// tray icon and the event loop. The program sees only this interface; each desktop
// system implements it in a module of its own (Linux: GTK with WebKitGTK; Windows: Win32
// with WebView2), loaded at run time so that a process that only hands its link over
// never loads a toolkit or a web engine, with the page bridge (shell/bridge.h) for
// everything between page and program.
//
// Threads: `run` owns the calling thread as the main thread. Window requests and
// `emit` may be called from any thread; off the main thread they are queued to the
// event loop and carried out in the order queued (their Status is then always ok).
// Queries called off the main thread wait for the main thread to answer them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace lw {

class Shell;

enum class PixelUnit { kPhysical, kLogical };

struct Point {
  double x = 0;
  double y = 0;
};

struct Size {
  double width = 0;
  double height = 0;
};

// Physical screen pixels.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Monitor {
  Rect bounds;       // physical pixels
  Rect work_area;    // physical pixels, without docks and panels
  double scale = 1;  // physical pixels per logical pixel
};

// A window made when the event loop starts, always hidden at first. Sizes are logical.
struct WindowDef {
  std::string label;
  std::string title;
  std::string page;  // path of the embedded page with optional fragment, "index.html#picker"
  Size size;
  std::optional<Size> min_size;
  bool centered = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Its page goes on drawing while the window is hidden, so that showing it puts what
  // the page shows now on the screen at once, never a picture from before; it also gets
  // its events while hidden. Other windows' pages are hidden with them, and their events
  // wait until they are shown (the latest of each name).
  bool draws_while_hidden = false;
};

// What the embedded page in the windows of these labels may do through the bridge.
// Pages that are not the embedded page are granted nothing, whatever is listed here.
struct BridgeGrant {
  std::vector<std::string> windows;
  bool commands = false;  // invoke the program's commands
  bool events = false;    // receive events
  bool dragging = false;  // move the window with the pointer
};

// Answers one command call exactly once, from any thread: a JSON text, or an error text
// that the page's promise is rejected with. Dropping it unanswered rejects the call.
using Reply = std::function<void(Result<std::string> answer)>;

struct CommandCall {
  std::string name;
  std::string args_json;  // always a JSON object text ("{}" when the page sent none)
  std::string window;     // label of the calling window
  Reply reply;
};

// Returns false for a name it does not know, without answering; the shell then rejects
// the call with "Command <name> not found". Runs on the main thread.
using CommandHandler = std::function<bool(Shell& shell, CommandCall& call)>;

enum class WindowEventKind { kCloseRequested, kFocusChanged };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::kFocusChanged;
  bool focused = false;        // kFocusChanged: gained (true) or lost
  bool prevent_close = false;  // kCloseRequested: set to keep the window
};

using WindowEventHandler = std::function<void(Shell& shell, const std::string& label, WindowEvent& event)>;

// Runs once on the main thread when the loop starts, after every window exists and
// before any other event. An error ends the loop; `run` then returns 1.
using SetupHook = std::function<Status(Shell& shell)>;

// The web engine a shell shows its pages with, as the user knows it.
struct WebEngine {
  std::string name;    // "the WebKitGTK web engine"
  std::string source;  // where the user gets it: an address, or where to look
  // The shell tries the engine again when a window is asked for; without, only a new
  // start of the program does.
  bool tried_again_on_open = false;
};

// Why the pages cannot be shown at all: the web engine is missing or cannot start. Or why
// one window asked for cannot be shown, while the picker's page can.
struct PagesUnavailable {
  bool engine_missing = false;  // not installed: the user can install it
  std::string detail;           // what failed, in the system's words
  WebEngine engine = {};        // the shell's, filled in by the shell core
  std::string window = {};      // the label of that one window; empty when the pages are gone
};

struct ShellApp {
  std::string identifier;  // reverse-domain id, e.g. "app.linkward.router"
  std::string name;        // product name, shown by the desktop for the windows
  std::vector<WindowDef> windows;
  std::vector<BridgeGrant> grants;
  CommandHandler on_command;
  WindowEventHandler on_window_event;
  SetupHook on_setup;
  // Called once, on the main thread, when the windows' pages cannot be shown at all, or
  // the picker's (the window that draws while hidden) cannot; the event loop, the tray and
  // everything without a page go on. Called too, with why.window, each time a window the
  // user asked for cannot be shown while the picker's page can.
  std::function<void(Shell& shell, const PagesUnavailable& why)> on_pages_unavailable;
  // Called on the main thread when the pages can be shown again after on_pages_unavailable
  // (the engine or the picker's page was tried again when a window was asked for, and
  // came). A shell that cannot try again never calls it.
  std::function<void(Shell& shell)> on_pages_available;
  // Where a web engine may keep what it must store (never beside the executable).
  std::string data_folder;
  // The command-line arguments the system starts the program with again after closing it
  // to update something it uses (Windows' Restart Manager); empty: not started again.
  std::string restart_arguments;
  // Variables the program set in its environment for the toolkit and the web engine to
  // load with, before any of its threads ran (set_shell_environment): the shell takes them
  // out once both have loaded, before the engine starts processes that would inherit them.
  std::vector<std::string> load_time_variables;
};

struct MenuItem {
  std::string id;
  std::string label;
};

enum class TrayEventKind { kClick, kDoubleClick, kEnter, kMove, kLeave };
enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kDown, kUp };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::kClick;
  MouseButton button = MouseButton::kLeft;
  ButtonState state = ButtonState::kUp;
  std::string id;  // the tray icon's id
  Point position;  // physical pixels
};

struct TrayDef {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;  // opened by the right button only
  bool use_app_icon = true;    // the application's window icon as the tray image
  std::function<void(Shell& shell, const TrayEvent& event)> on_event;
  std::function<void(Shell& shell, const std::string& item_id)> on_menu;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Makes the windows, calls the setup hook and runs the event loop on the calling
  // thread until `exit`; returns the exit code. Called once. When it cannot open the
  // desktop (no display, say) it writes the build failure line and returns
  // kBuildFailedStatus (base/report.h).
  virtual int run(ShellApp app) = 0;
  // Ends the event loop with this code. Any thread.
  virtual void exit(int code) = 0;
  // Runs work on the main thread, after what is already queued. Any thread.
  virtual void post(std::function<void()> work) = 0;

  // Whether a window of this label exists (windows exist from the start of `run`).
  virtual bool has_window(const std::string& label) = 0;
  // Window requests; an error names a missing window or a refused request.
  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;  // also raises it
  virtual Status unminimize(const std::string& label) = 0;
  virtual Status set_always_on_top(const std::string& label, bool on) = 0;
  virtual Status center(const std::string& label) = 0;
  virtual Status set_size(const std::string& label, Size size, PixelUnit unit) = 0;
  // The top-left corner of the window's frame.
  virtual Status set_position(const std::string& label, Point top_left, PixelUnit unit) = 0;
  virtual Result<bool> is_visible(const std::string& label) = 0;

  // Physical pixels.
  virtual Result<Point> cursor_position() = 0;
  // The monitor containing the physical point; nullopt when none does.
  virtual Result<std::optional<Monitor>> monitor_from_point(Point point) = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  // Sends an event with a JSON payload to the page of every window of this label.
  virtual void emit(const std::string& label, const std::string& event, const std::string& payload_json) = 0;

  // Shows the tray icon; call on the main thread once the loop runs (setup hook).
  virtual Status create_tray(TrayDef tray) = 0;
};

}  // namespace lw

// The one symbol a shell module exports. The caller owns the result.
extern "C" lw::Shell* lw_shell_create();
using lw_shell_create_fn = lw::Shell* (*)();
