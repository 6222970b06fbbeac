// Processes from /proc; the active window and the Shift key from the X server through
// XCB, loaded only once a display is there to ask, each display on a thread of its own
// that a caller waits for only so long.
// Requests are sent together and their replies awaited together, since every round
// trip to the server is on the path of a click.
#include "platform/source_detect.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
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

using Clock = std::chrono::steady_clock;

// How long a caller waits for a display's answer; past it the display counts as one that
// says nothing. A click waits for this, and the running instance reads the displays named
// by every start, any of which may be a hung server or some other process listening on
// its socket.
constexpr auto kAnswerDeadline = std::chrono::milliseconds(200);
// A display that has not answered in time is not asked again for this long, unless its
// answer comes in after all: each link would wait the whole deadline for it.
constexpr auto kUnansweredPause = std::chrono::seconds(30);

// A question for a display, run on its reader thread with the display's connection, or
// with null when the display cannot be reached.
using Question = std::function<void(xcb_connection_t*)>;

// The thread that owns one display's connection: the only one that waits on it, so that
// a server that does not answer holds up nobody else.
struct Reader {
  std::deque<Question> questions;  // under Displays::mutex
  std::condition_variable asked;
};

struct Display {
  std::shared_ptr<Reader> reader;  // null while no thread reads the display
  Clock::time_point unanswered_until{};
};

struct Displays {
  // Held only to hand over questions, never across a connection.
  std::mutex mutex;
  std::map<std::string, Display> by_name;
};

Displays& displays() {
  // Never destroyed: readers may still be waiting on their servers while the process ends.
  static auto& d = *new Displays;
  return d;
}

// Called on a reader thread before it connects. A server that refuses a client has XCB
// write its reason ("Maximum number of clients reached") straight to the standard error
// stream, which would speak for every start of a burst, and for any display a start
// names: this thread gets a table of descriptors of its own, holding only the standard
// streams, with standard error on the null device. Writing to a server that has just gone
// away raises SIGPIPE, which would end the process: it is blocked here, and the
// connection's error is what says that the server is gone.
void become_quiet_reader() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  if (::unshare(CLONE_FILES) != 0) return;
  ::close_range(3, ~0U, 0);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

// Answers the display's questions in turn until its connection fails; the questions left
// then are answered without one, and a later question starts a new reader.
void read_display(const std::string name, const std::shared_ptr<Reader> reader) {
  become_quiet_reader();
  xcb_connection_t* c = xcb().connect(name.c_str(), nullptr);
  if (xcb().connection_has_error(c)) {
    xcb().disconnect(c);
    c = nullptr;
  }
  Displays& d = displays();
  std::unique_lock lock(d.mutex);
  for (;;) {
    reader->asked.wait(lock, [&] { return !reader->questions.empty(); });
    Question question = std::move(reader->questions.front());
    reader->questions.pop_front();
    lock.unlock();
    question(c);
    lock.lock();
    if (!c || xcb().connection_has_error(c)) break;
  }
  auto display = d.by_name.find(name);
  if (display != d.by_name.end() && display->second.reader == reader) {
    if (Clock::now() < display->second.unanswered_until) {
      display->second.reader.reset();
    } else {
      d.by_name.erase(display);
    }
  }
  std::deque<Question> left = std::move(reader->questions);
  lock.unlock();
  for (Question& question : left) question(nullptr);
  if (c) xcb().disconnect(c);
}

// The names of displays that are neither read nor paused any more: a running instance
// meets any name that a start puts in its message.
void forget_idle_displays(Displays& d) {
  if (d.by_name.size() < 64) return;
  const auto now = Clock::now();
  std::erase_if(d.by_name, [&](const auto& entry) {
    return !entry.second.reader && entry.second.unanswered_until <= now;
  });
}

template <class T>
using Answer = std::function<std::optional<T>()>;

// Puts query to the X display of that name, on the display's reader thread, and returns
// at once. The answer it returns waits until the deadline counted from now: nullopt when
// the display cannot be reached, does not answer by then, or has not answered one
// recently.
template <class T>
Answer<T> ask_later(const std::string& name, std::function<std::optional<T>(xcb_connection_t*)> query) {
  const Answer<T> none = [] { return std::optional<T>(); };
  if (name.empty() || !xcb_library()) return none;
  auto answer = std::make_shared<std::promise<std::optional<T>>>();
  std::shared_future<std::optional<T>> answered = answer->get_future().share();
  const auto deadline = Clock::now() + kAnswerDeadline;
  Displays& d = displays();
  {
    std::lock_guard lock(d.mutex);
    forget_idle_displays(d);
    Display& display = d.by_name[name];
    if (Clock::now() < display.unanswered_until) return none;
    if (!display.reader) {
      auto reader = std::make_shared<Reader>();
      try {
        std::thread(read_display, name, reader).detach();
      } catch (const std::system_error&) {
        return none;
      }
      display.reader = std::move(reader);
    }
    display.reader->questions.push_back([name, answer, query = std::move(query)](xcb_connection_t* c) {
      if (!c) return answer->set_value(std::nullopt);
      std::optional<T> value = query(c);
      Displays& d = displays();
      std::lock_guard lock(d.mutex);
      // A display that answers, however late, is asked again.
      if (auto display = d.by_name.find(name); display != d.by_name.end() && !xcb().connection_has_error(c)) {
        display->second.unanswered_until = {};
      }
      answer->set_value(std::move(value));
    });
    display.reader->asked.notify_one();
  }
  return [name, answered, deadline]() -> std::optional<T> {
    if (answered.wait_until(deadline) == std::future_status::ready) return answered.get();
    Displays& d = displays();
    std::lock_guard lock(d.mutex);
    if (answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return answered.get();
    d.by_name[name].unanswered_until = Clock::now() + kUnansweredPause;
    return std::nullopt;
  };
}

template <class T>
std::optional<T> ask(const std::string& name, std::function<std::optional<T>(xcb_connection_t*)> query) {
  return ask_later(name, std::move(query))();
}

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
  return ask<std::uint32_t>(
      get_env("DISPLAY").value_or(""), [](xcb_connection_t* c) -> std::optional<std::uint32_t> {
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
      });
}

bool shift_key_down() { return shift_key_down(get_env("DISPLAY").value_or("")); }

std::function<bool()> ask_shift_key_down(const std::string& display) {
  Answer<bool> down = ask_later<bool>(display, [](xcb_connection_t* c) -> std::optional<bool> {
    ReplyPtr<xcb_query_pointer_reply_t> r(
        xcb().query_pointer_reply(c, xcb().query_pointer(c, root_window(c)), nullptr));
    return r && (r->mask & XCB_MOD_MASK_SHIFT) != 0;
  });
  return [down = std::move(down)] { return down().value_or(false); };
}

bool shift_key_down(const std::string& display) { return ask_shift_key_down(display)(); }

}  // namespace lw::platform
