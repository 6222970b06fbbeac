// A Shell for tests of command logic that need no display: it records window requests
// and events, and answers queries from fields the test sets.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace lw::testing {

// Every window call is recorded as one line of text and reports success. post runs its work at
// once on the caller's thread, so posted code finishes before post returns.
class FakeShell : public Shell {
 public:
  struct Emitted {
    std::string label, event, payload;
  };

  // This guards calls and emitted; a test that reads them while another thread still calls the
  // shell should hold it.
  std::mutex mutex;
  std::vector<std::string> calls;  // "show main", "set_position picker 10,20 physical", ...
  std::vector<Emitted> emitted;
  Result<Point> cursor = Point{100, 100};
  std::optional<Monitor> monitor;
  std::optional<Monitor> primary;
  // This stays -1 until exit is called.
  int exit_code = -1;

  int run(ShellApp) override { return 0; }
  void exit(int code) override {
    (void)record("exit " + std::to_string(code));
    exit_code = code;
  }
  void post(std::function<void()> work) override { work(); }
  // Only the main and picker windows exist; any other label is unknown.
  bool has_window(const std::string& label) override { return label == "main" || label == "picker"; }
  Status show(const std::string& l) override { return record("show " + l); }
  Status hide(const std::string& l) override { return record("hide " + l); }
  Status focus(const std::string& l) override { return record("focus " + l); }
  Status unminimize(const std::string& l) override { return record("unminimize " + l); }
  Status set_always_on_top(const std::string& l, bool on) override {
    return record("always_on_top " + l + (on ? " on" : " off"));
  }
  Status center(const std::string& l) override { return record("center " + l); }
  Status set_size(const std::string& l, Size s, PixelUnit u) override {
    return record("set_size " + l + " " + num(s.width) + "x" + num(s.height) + unit(u));
  }
  Status set_position(const std::string& l, Point p, PixelUnit u) override {
    return record("set_position " + l + " " + num(p.x) + "," + num(p.y) + unit(u));
  }
  // Windows are always reported hidden, whatever show or hide was recorded.
  Result<bool> is_visible(const std::string&) override { return false; }
  Result<Point> cursor_position() override { return cursor; }
  Result<std::optional<Monitor>> monitor_from_point(Point) override { return monitor; }
  Result<std::optional<Monitor>> primary_monitor() override { return primary; }
  void emit(const std::string& label, const std::string& event, const std::string& payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back({label, event, payload});
  }
  Status create_tray(TrayDef) override { return record("create_tray"); }

 private:
  // This always returns a success status, so no request through the fake ever fails.
  Status record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    return {};
  }
  // Trailing zeros and a bare point are dropped: 10.0 prints as "10.000000", becomes "10." and
  // then "10", while 1.5 gives "1.5".
  static std::string num(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  }
  static const char* unit(PixelUnit u) { return u == PixelUnit::kPhysical ? " physical" : " logical"; }
};

}  // namespace lw::testing
