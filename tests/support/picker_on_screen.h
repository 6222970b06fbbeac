// The picker window as the X server shows it, read pixel by pixel: for the tests and
// benchmarks that check what a showing puts on the screen, and when.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (Status, Bool) would rename what the program's headers declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lw::testing {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<char> pixels;
  bool operator==(const Frame&) const = default;
};

class PickerOnScreen {
 public:
  // Finds the picker window; false when there is no display or no such window.
  bool open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    // A window that goes away while it is looked at is no reason to end the program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // A window manager moves a window between its frame and the root as it is shown and
    // hidden: a search in the middle of that move may miss it.
    for (int i = 0; i < 100 && !window_; ++i) {
      window_ = find(DefaultRootWindow(display_));
      if (!window_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return window_ != 0;
  }

  bool viewable() {
    XWindowAttributes attrs;
    return XGetWindowAttributes(display_, window_, &attrs) && attrs.map_state == IsViewable;
  }

  // What the X server shows in the picker's window now; nullopt while it is not viewable.
  std::optional<Frame> capture() {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display_, window_, &attrs) || attrs.map_state != IsViewable)
      return std::nullopt;
    XImage* image = XGetImage(display_, window_, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Frame f{attrs.width, attrs.height, {}};
    f.pixels.assign(image->data,
                    image->data + static_cast<std::size_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return f;
  }

 private:
  std::string name(Window w) {
    Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display_, w, net_wm_name, 0, 256, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return out;
  }

  // Depth first: under a window manager the picker sits inside the manager's frame.
  Window find(Window parent) {
    Window root, up;
    Window* children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (!XQueryTree(display_, parent, &root, &up, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
      if (name(children[i]) == "Open link with\u2026") found = children[i];
    }
    for (unsigned int i = 0; i < n && !found; ++i) found = find(children[i]);
    if (children) XFree(children);
    return found;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
};

struct Showing {
  double drawn_ms = -1;         // route call to the final picture on the screen
  bool previous_first = false;  // a picture of the previous link was on the screen first
  Frame final;
};

// Calls route and watches the picker on the screen until its picture has stayed the
// same for a while; the earliest capture of that picture is when it was drawn.
inline Showing watch_showing(PickerOnScreen& screen, const std::function<void()>& route,
                             const Frame* previous) {
  struct Seen {
    std::chrono::steady_clock::duration at;
    Frame frame;
  };
  std::vector<Seen> seen;
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  route();
  auto last_change = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(10)) {
    std::optional<Frame> f = screen.capture();
    auto now = Clock::now();
    if (f && (seen.empty() || !(seen.back().frame == *f))) {
      seen.push_back({now - start, std::move(*f)});
      last_change = now;
    }
    if (!seen.empty() && now - last_change > std::chrono::milliseconds(250)) break;
  }
  Showing out;
  if (seen.empty()) return out;
  out.final = seen.back().frame;
  if (std::getenv("LW_TRACE_SHOWINGS")) {
    for (const Seen& s : seen) {
      std::fprintf(stderr, "  %7.1f ms %dx%d%s%s\n", std::chrono::duration<double, std::milli>(s.at).count(),
                   s.frame.width, s.frame.height, previous && s.frame == *previous ? " previous" : "",
                   s.frame == out.final ? " final" : "");
    }
  }
  for (const Seen& s : seen) {
    if (s.frame == out.final) {
      out.drawn_ms = std::chrono::duration<double, std::milli>(s.at).count();
      break;
    }
    if (previous && s.frame == *previous) out.previous_first = true;
  }
  return out;
}

}  // namespace lw::testing
