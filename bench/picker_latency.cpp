// How soon a link that needs the user's choice is on the screen, with the real shell and
// page: from the route handler's call, as the pipe server makes it, to the first moment
// the X server shows the picker with the new request's final picture, read by polling
// the window's pixels. Also counts the showings whose first picture on the screen was
// the previous link's. Needs an X display; bench/desktop.sh gives it one of its own.
//   picker_latency [showings]        the later showings of one instance (default 60)
//   picker_latency --first           one instance's first showing, in ms
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/live_app.h"
#include "routing/routing.h"
#include "support/picker_on_screen.h"

namespace {

using lw::testing::Frame;
using lw::testing::LiveApp;
using lw::testing::PickerOnScreen;
using lw::testing::Showing;

Showing show_one(LiveApp& app, PickerOnScreen& screen, const std::string& link, const Frame* previous) {
  return lw::testing::watch_showing(
      screen,
      [&] {
        lw::handle_incoming_link(app.app(), link, lw::SourceApp{"slack.exe", "/opt/slack/slack.exe", "Slack"},
                                 false);
      },
      previous);
}

void hide(LiveApp& app, PickerOnScreen& screen) {
  app.on_loop([&app] { lw::cancel_pending_picker(app.app(), *app.shell); });
  lw::testing::wait_until([&] { return !screen.viewable(); }, std::chrono::seconds(10),
                          std::chrono::microseconds(500));
  // The instance goes back to waiting, as between two real links.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

bool start(LiveApp& app, PickerOnScreen& screen) {
  // A start with a link keeps the main window hidden, as a start from the autostart entry does.
  std::string error = app.start(true);
  if (!error.empty()) {
    std::fprintf(stderr, "picker_latency: %s\n", error.c_str());
    return false;
  }
  if (!screen.open()) {
    std::fprintf(stderr, "picker_latency: the picker window was not found\n");
    return false;
  }
  // The filter's blinking caret would make a picture that never stays the same.
  app.eval(lw::kPickerWindow,
           "document.head.insertAdjacentHTML('beforeend',"
           " '<style>* { caret-color: transparent !important }</style>'); return true");
  // Settled, as an instance is by the time the first link of the session arrives.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return true;
}

std::string link(int n) {
  // A host of another length each time, so that no two showings draw the same picture.
  return "https://" + std::string(1 + n % 7, static_cast<char>('a' + n % 26)) + std::to_string(n) +
         ".example.com/p" + std::to_string(n);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

int first_showing() {
  auto* app = new LiveApp;  // stays: threads the program started may still hold it
  PickerOnScreen screen;
  if (!start(*app, screen)) return 1;
  Showing s = show_one(*app, screen, link(0), nullptr);
  std::printf("%.1f\n", s.drawn_ms);
  std::fflush(stdout);
  std::_Exit(s.drawn_ms < 0 ? 1 : 0);
}

// The first showing of fresh instances, each in a process of its own.
std::vector<double> first_showings(const char* self, int runs) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    std::string command = std::string("'") + self + "' --first";
    FILE* child = popen(command.c_str(), "r");
    char line[64] = {};
    if (child && std::fgets(line, sizeof line, child)) out.push_back(std::atof(line));
    if (child) pclose(child);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "picker_latency needs an X display (bench/desktop.sh gives it one)\n");
    return 2;
  }
  if (argc > 1 && std::strcmp(argv[1], "--first") == 0) return first_showing();
  int showings = argc > 1 ? std::atoi(argv[1]) : 60;

  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  std::vector<double> first = first_showings(self, std::getenv("LW_TRACE_SHOWINGS") ? 0 : 5);
  std::printf(
      "first picker after start: route message -> page drawn: median %.1f ms, max %.1f ms (%zu starts)\n",
      median(first), first.empty() ? -1 : *std::max_element(first.begin(), first.end()), first.size());
  std::fflush(stdout);

  auto* app = new LiveApp;  // stays: threads the program started may still hold it
  PickerOnScreen screen;
  if (!start(*app, screen)) return 1;
  std::vector<double> later;
  int previous_first = 0;
  Frame previous;
  for (int i = 0; i < showings + 1; ++i) {
    Showing s = show_one(*app, screen, link(i + 1), i == 0 ? nullptr : &previous);
    hide(*app, screen);
    // The instance's first showing is the figure above.
    if (i == 0) {
      previous = std::move(s.final);
      continue;
    }
    if (s.drawn_ms >= 0) later.push_back(s.drawn_ms);
    if (s.previous_first) ++previous_first;
    previous = std::move(s.final);
  }
  std::printf("later pickers: route message -> page drawn: median %.1f ms, max %.1f ms (%zu showings)\n",
              median(later), later.empty() ? -1 : *std::max_element(later.begin(), later.end()),
              later.size());
  std::printf("picker showing the previous link's frame first: %d of %d\n", previous_first, showings);
  std::fflush(stdout);
  app->shell->exit(0);
  app->wait_exit();
  std::_Exit(0);
}
