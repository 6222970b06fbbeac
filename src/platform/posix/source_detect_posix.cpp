// Processes from /proc; the active window and the Shift key from the X server. Xlib is
// loaded only when a link's process needs it and a display is set, so a start that
// hands its link over pays for no library it does not use.
#include "platform/source_detect.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include <dlfcn.h>

// Before Xlib, whose macros (Status among them) would rewrite our declarations.
#include "platform/platform.h"
#include "platform/process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lw::platform {
namespace {

struct Xlib {
  decltype(&XOpenDisplay) open_display;
  decltype(&XDefaultRootWindow) default_root;
  decltype(&XInternAtom) intern_atom;
  decltype(&XGetWindowProperty) get_property;
  decltype(&XGetInputFocus) get_input_focus;
  decltype(&XQueryTree) query_tree;
  decltype(&XQueryPointer) query_pointer;
  decltype(&XFree) free;
  Display* display = nullptr;
};

// The process's one display connection, opened on first use; null without a display.
Xlib* xlib() {
  static Xlib* x = []() -> Xlib* {
    auto display_name = get_env("DISPLAY");
    if (!display_name || display_name->empty()) return nullptr;
    void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Xlib loaded;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      return fn != nullptr;
    };
    if (!sym(loaded.open_display, "XOpenDisplay") ||
        !sym(loaded.default_root, "XDefaultRootWindow") ||
        !sym(loaded.intern_atom, "XInternAtom") ||
        !sym(loaded.get_property, "XGetWindowProperty") ||
        !sym(loaded.get_input_focus, "XGetInputFocus") ||
        !sym(loaded.query_tree, "XQueryTree") ||
        !sym(loaded.query_pointer, "XQueryPointer") || !sym(loaded.free, "XFree")) {
      return nullptr;
    }
    loaded.display = loaded.open_display(display_name->c_str());
    return loaded.display ? &loaded : nullptr;
  }();
  return x;
}

// The first 32-bit item of a window property of that type.
std::optional<unsigned long> property32(Xlib& x, Window w, const char* name, Atom type) {
  Atom atom = x.intern_atom(x.display, name, True);
  if (atom == None) return std::nullopt;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (x.get_property(x.display, w, atom, 0, 1, False, type, &actual, &format, &count, &after,
                     &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  if (data && actual == type && format == 32 && count == 1) {
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) x.free(data);
  return value;
}

// The window a window manager calls active; without one, the window holding the focus.
Window active_window(Xlib& x, Window root) {
  if (auto w = property32(x, root, "_NET_ACTIVE_WINDOW", XA_WINDOW); w && *w != None) return *w;
  Window focus = None;
  int revert = 0;
  x.get_input_focus(x.display, &focus, &revert);
  return focus == PointerRoot ? None : focus;
}

}  // namespace

std::vector<ProcessEntry> process_table() {
  // Only our own line of ancestors: reading every process of a busy machine would cost a
  // link's process more than all the rest of its work.
  std::vector<ProcessEntry> table;
  std::uint32_t pid = current_process_id();
  for (int depth = 0; pid > 1 && depth < 8; ++depth) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) break;
    // The command name in parentheses may hold anything, so read after the last ")".
    auto close = stat->rfind(')');
    if (close == std::string::npos) break;
    unsigned long parent = 0;
    char state = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %lu", &state, &parent) != 2) break;
    table.push_back({pid, static_cast<std::uint32_t>(parent)});
    pid = static_cast<std::uint32_t>(parent);
  }
  return table;
}

std::optional<std::uint32_t> foreground_window_process() {
  Xlib* x = xlib();
  if (!x) return std::nullopt;
  Window root = x->default_root(x->display);
  Window w = active_window(*x, root);
  // The focus may sit on a child of the window that carries the process id.
  for (int depth = 0; w != None && w != root && depth < 16; ++depth) {
    if (auto pid = property32(*x, w, "_NET_WM_PID", XA_CARDINAL)) {
      return static_cast<std::uint32_t>(*pid);
    }
    Window r = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (!x->query_tree(x->display, w, &r, &parent, &children, &n)) break;
    if (children) x->free(children);
    w = parent;
  }
  return std::nullopt;
}

bool shift_key_down() {
  Xlib* x = xlib();
  if (!x) return false;
  Window root = x->default_root(x->display), r, child;
  int rx, ry, wx, wy;
  unsigned int mask = 0;
  if (!x->query_pointer(x->display, root, &r, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  return (mask & ShiftMask) != 0;
}

}  // namespace lw::platform
