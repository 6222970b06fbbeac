// How soon the picker is on the screen after a link arrives: from the route handler's
// call, as the pipe server makes it, to the picker's X window being viewable, with the
// real shell and page (loaded and waiting). Needs an X display:
//   xvfb-run -a -s "-screen 0 1600x1000x24" <build>/picker_latency
// The median of the repetitions is the figure to read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "routing/routing.h"
#include "program/live_app.h"

// Last: Xlib's macros (Status, Bool) would rename what the program's headers declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

lw::testing::LiveApp* g_app = nullptr;
Display* g_display = nullptr;
Window g_picker = 0;

std::string window_name(Window w) {
  Atom net_wm_name = XInternAtom(g_display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(g_display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(g_display, w, net_wm_name, 0, 256, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    name.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return name;
}

Window find_picker() {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(g_display, DefaultRootWindow(g_display), &root_return, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    if (window_name(children[i]) == "Open link with\u2026") found = children[i];
  }
  if (children) XFree(children);
  return found;
}

bool viewable() {
  XWindowAttributes attrs;
  return XGetWindowAttributes(g_display, g_picker, &attrs) && attrs.map_state == IsViewable;
}

void BM_PickerVisibleAfterRoute(benchmark::State& state) {
  static int n = 0;
  for (auto _ : state) {
    std::string link = "https://bench.example.com/" + std::to_string(++n);
    auto start = std::chrono::steady_clock::now();
    lw::handle_incoming_link(g_app->app(), link, lw::SourceApp{"slack.exe", "/opt/slack/slack.exe", "Slack"},
                             false);
    if (!lw::testing::wait_until(viewable, std::chrono::seconds(10), std::chrono::microseconds(100))) {
      state.SkipWithError("the picker never showed");
      break;
    }
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());

    g_app->on_loop([] { lw::cancel_pending_picker(g_app->app(), *g_app->shell); });
    lw::testing::wait_until([] { return !viewable(); }, std::chrono::seconds(10), std::chrono::microseconds(500));
    // Let the page settle back to waiting, as between two real links.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
BENCHMARK(BM_PickerVisibleAfterRoute)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(25)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "picker_latency needs an X display (run it under xvfb-run)\n");
    return 2;
  }
  g_app = new lw::testing::LiveApp;
  // A start with a link keeps the main window hidden, as a start from the autostart entry does.
  std::string error = g_app->start(true);
  if (!error.empty()) {
    std::fprintf(stderr, "picker_latency: %s\n", error.c_str());
    return 1;
  }
  g_display = XOpenDisplay(nullptr);
  if (g_display) g_picker = find_picker();
  if (!g_picker) {
    std::fprintf(stderr, "picker_latency: the picker window was not found\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_app->shell->exit(0);
  g_app->wait_exit();
  // The shell stays: threads the program started may still hold it.
  std::_Exit(0);
}
