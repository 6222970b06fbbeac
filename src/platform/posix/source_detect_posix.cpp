// Processes from /proc; the active window and the Shift key from the X server through
// XCB, loaded only once a display is there to ask.
// Requests are sent together and their replies awaited together, since every round
// trip to the server is on the path of a click.
#include "platform/source_detect.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/xcb_library.h"
#include "platform/process.h"

namespace lw::platform {
namespace {

// Only reached through a connection, which exists only once the library is loaded.
const XcbLibrary& xcb() { return *xcb_library(); }

struct Reply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using ReplyPtr = std::unique_ptr<T, Reply>;

// Held while a connection is used: one found in error is closed under it, and another
// thread may still be waiting for a reply on it.
std::mutex& connections_lock() {
  static std::mutex mutex;
  return mutex;
}

// The process's connections to X displays, opened on first use and kept: a running
// instance reads the Shift key for every start that leaves it to it. Null for a display
// that cannot be reached. Under connections_lock().
xcb_connection_t* connection_to(const std::string& display) {
  // Never destroyed: threads may still ask while the process ends.
  static auto& open = *new std::map<std::string, xcb_connection_t*>;
  if (display.empty() || !xcb_library()) return nullptr;
  xcb_connection_t*& c = open[display];
  // A server that went away leaves the connection in error; the next server gets a new one.
  if (c && xcb().connection_has_error(c)) {
    xcb().disconnect(c);
    c = nullptr;
  }
  if (!c) {
    c = xcb().connect(display.c_str(), nullptr);
    if (xcb().connection_has_error(c)) {
      xcb().disconnect(c);
      c = nullptr;
    }
  }
  return c;
}

xcb_connection_t* connection() { return connection_to(get_env("DISPLAY").value_or("")); }

xcb_window_t root_window(xcb_connection_t* c) {
  return xcb().setup_roots_iterator(xcb().get_setup(c)).data->root;
}

xcb_get_property_cookie_t ask_property32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name,
                                         xcb_atom_t type) {
  return xcb().get_property(c, 0, w, name, type, 0, 1);
}

std::optional<std::uint32_t> property32(xcb_connection_t* c, xcb_get_property_cookie_t cookie,
                                        xcb_atom_t type) {
  ReplyPtr<xcb_get_property_reply_t> r(xcb().get_property_reply(c, cookie, nullptr));
  if (!r || r->type != type || r->format != 32 || xcb().get_property_value_length(r.get()) < 4) {
    return std::nullopt;
  }
  return *static_cast<std::uint32_t*>(xcb().get_property_value(r.get()));
}

// Writing to an X server that has just gone away raises SIGPIPE, which would end the
// process (the running instance reads the Shift key on the display of every start). While
// one is held, this thread's SIGPIPE is blocked and taken when it ends: the connection's
// error is what says that the server is gone.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~SigpipeHeld() {
    const timespec now{};
    while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t before_;
};

xcb_atom_t atom(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie) {
  ReplyPtr<xcb_intern_atom_reply_t> r(xcb().intern_atom_reply(c, cookie, nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

ParentLookup process_parents() {
  // Read as asked: reading every process of a busy machine, or even all our ancestors,
  // would cost a link's process more than all the rest of its work.
  return [](std::uint32_t pid) -> std::optional<std::uint32_t> {
    if (pid == current_process_id()) return static_cast<std::uint32_t>(::getppid());
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // The command name in parentheses may hold anything, so read after the last ")".
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    unsigned long parent = 0;
    char state = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %lu", &state, &parent) != 2) return std::nullopt;
    return static_cast<std::uint32_t>(parent);
  };
}

std::optional<std::uint32_t> foreground_window_process() {
  std::lock_guard lock(connections_lock());
  SigpipeHeld held;
  xcb_connection_t* c = connection();
  if (!c) return std::nullopt;
  xcb_window_t root = root_window(c);
  auto active_cookie = xcb().intern_atom(c, 1, 18, "_NET_ACTIVE_WINDOW");
  auto pid_cookie = xcb().intern_atom(c, 1, 11, "_NET_WM_PID");
  auto focus_cookie = xcb().get_input_focus(c);
  xcb_atom_t active_atom = atom(c, active_cookie);
  xcb_atom_t pid_atom = atom(c, pid_cookie);
  ReplyPtr<xcb_get_input_focus_reply_t> focus(xcb().get_input_focus_reply(c, focus_cookie, nullptr));
  if (pid_atom == XCB_ATOM_NONE) return std::nullopt;

  // The window a window manager calls active; without one, the window holding the focus.
  xcb_window_t w = XCB_WINDOW_NONE;
  if (active_atom != XCB_ATOM_NONE) {
    auto active = property32(c, ask_property32(c, root, active_atom, XCB_ATOM_WINDOW), XCB_ATOM_WINDOW);
    if (active) w = *active;
  }
  if (w == XCB_WINDOW_NONE && focus && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT) {
    w = focus->focus;
  }
  // The focus may sit on a child of the window that carries the process id.
  for (int depth = 0; w != XCB_WINDOW_NONE && w != root && depth < 16; ++depth) {
    auto pid_asked = ask_property32(c, w, pid_atom, XCB_ATOM_CARDINAL);
    auto tree_asked = xcb().query_tree(c, w);
    auto pid = property32(c, pid_asked, XCB_ATOM_CARDINAL);
    ReplyPtr<xcb_query_tree_reply_t> tree(xcb().query_tree_reply(c, tree_asked, nullptr));
    if (pid) return *pid;
    if (!tree) break;
    w = tree->parent;
  }
  return std::nullopt;
}

bool shift_key_down() { return shift_key_down(get_env("DISPLAY").value_or("")); }

bool shift_key_down(const std::string& display) {
  std::lock_guard lock(connections_lock());
  SigpipeHeld held;
  xcb_connection_t* c = connection_to(display);
  if (!c) return false;
  ReplyPtr<xcb_query_pointer_reply_t> r(
      xcb().query_pointer_reply(c, xcb().query_pointer(c, root_window(c)), nullptr));
  return r && (r->mask & XCB_MOD_MASK_SHIFT) != 0;
}

}  // namespace lw::platform
