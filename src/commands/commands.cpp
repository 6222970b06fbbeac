#include "commands/commands.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "commands/default_browser.h"
#include "commands/picker_flow.h"
#include "discovery/rescan.h"
#include "discovery/running_apps.h"
#include "commands/state_commands.h"
#include "commands/window_labels.h"

namespace lw {

namespace {

// The slow commands' work, off the main thread. A few threads are plenty: the page asks
// for one listing or one rescan at a time, and a second call simply waits its turn.
class WorkerPool {
 public:
  static constexpr std::size_t kThreads = 3;

  // Queues the job; false when no worker could be started.
  bool submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (workers_ < kThreads) start_locked();
    // Without a worker the job would wait for ever, and the page's call with it.
    if (workers_ == 0) return false;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
  }

 private:
  void start_locked() {
    try {
      while (workers_ < kThreads) {
        std::thread([this] { work(); }).detach();
        ++workers_;
      }
    } catch (const std::exception&) {
      // The workers that did start serve the queue; the next job tries again.
    }
  }

  void work() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t workers_ = 0;
};

WorkerPool& worker_pool() {
  // Never destroyed: its detached workers may still be running when the process ends.
  static WorkerPool* pool = new WorkerPool;
  return *pool;
}

using SlowBody = Result<std::string> (*)(App app);

void run_slow(App app, CommandCall& call, SlowBody body) {
  Reply reply = std::move(call.reply);
  std::string name = call.name;
  bool queued = worker_pool().submit([app, reply, name, body] {
    Result<std::string> answer = Error{""};
    try {
      answer = body(app);
    } catch (const std::exception& e) {
      answer = Error{"The command " + name + " failed: " + e.what()};
    } catch (...) {
      answer = Error{"The command " + name + " failed"};
    }
    reply(std::move(answer));
  });
  if (!queued) reply(Error{"The command " + name + " could not be started"});
}

Error invalid_args(const CommandArgs& args, std::string_view key, const std::string& why) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(args.command) +
               "`: " + why};
}

// The argument's value, or the missing-key error.
Result<const nlohmann::json*> find_arg(const CommandArgs& args, std::string_view key) {
  if (args.object.is_object()) {
    auto it = args.object.find(key);
    if (it != args.object.end()) return &*it;
  }
  return invalid_args(args, key,
                      "command " + std::string(args.command) + " missing required key " + std::string(key));
}

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + v.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

Error mismatch(const CommandArgs& args, std::string_view key, const nlohmann::json& v,
               std::string_view expected) {
  return invalid_args(args, key, "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

std::string answer_null() { return "null"; }

std::string answer_bool(bool b) { return b ? "true" : "false"; }

void answer_status(CommandCall& call, const Status& status) {
  if (status) {
    call.reply(answer_null());
  } else {
    call.reply(Error{status.error()});
  }
}

// Runs body with the arguments read, or answers the first argument error.
template <class T, class Body>
void with_arg(CommandCall& call, Result<T> arg, Body body) {
  if (!arg) {
    call.reply(Error{arg.error()});
    return;
  }
  body(std::move(*arg));
}

}  // namespace

CommandArgs parse_command_args(std::string_view command, std::string_view args_json) {
  CommandArgs args{command, nlohmann::json::parse(args_json, nullptr, false)};
  if (!args.object.is_object()) args.object = nlohmann::json::object();
  return args;
}

Result<std::string> read_string_arg(const CommandArgs& args, std::string_view key) {
  auto v = find_arg(args, key);
  if (!v) return Error{v.error()};
  if (!(*v)->is_string()) return mismatch(args, key, **v, "a string");
  return (*v)->get<std::string>();
}

Result<std::uint64_t> read_unsigned_arg(const CommandArgs& args, std::string_view key) {
  auto v = find_arg(args, key);
  if (!v) return Error{v.error()};
  // The parser keeps whole non-negative numbers that fit 64 bits unsigned; "1.0", "1e3",
  // negatives and larger numbers arrive as other kinds.
  if (!(*v)->is_number_unsigned()) return mismatch(args, key, **v, "an unsigned integer");
  return (*v)->get<std::uint64_t>();
}

Result<double> read_number_arg(const CommandArgs& args, std::string_view key) {
  auto v = find_arg(args, key);
  if (!v) return Error{v.error()};
  if (!(*v)->is_number()) return mismatch(args, key, **v, "a number");
  return (*v)->get<double>();
}

Result<bool> read_bool_arg(const CommandArgs& args, std::string_view key) {
  auto v = find_arg(args, key);
  if (!v) return Error{v.error()};
  if (!(*v)->is_boolean()) return mismatch(args, key, **v, "a boolean");
  return (*v)->get<bool>();
}

Result<Config> read_config_arg(const CommandArgs& args, std::string_view key) {
  auto v = find_arg(args, key);
  if (!v) return Error{v.error()};
  Result<Config> config = read_config(json_value_from(**v));
  if (!config) return invalid_args(args, key, config.error());
  return config;
}

bool dispatch_command(App app, Shell& shell, platform::AutostartService& autostart, CommandCall& call) {
  const std::string& name = call.name;

  if (name == "running_apps") {
    run_slow(app, call, [](App a) { return running_apps(a); });
    return true;
  }
  if (name == "refresh_targets") {
    run_slow(app, call, [](App a) { return refresh_targets_command(a); });
    return true;
  }

  if (name == "get_state") {
    call.reply(get_state_json(app, autostart));
  } else if (name == "save_config") {
    CommandArgs args = parse_command_args(name, call.args_json);
    with_arg(call, read_config_arg(args, "config"),
             [&](Config config) { answer_status(call, save_config(app, std::move(config))); });
  } else if (name == "test_target") {
    CommandArgs args = parse_command_args(name, call.args_json);
    with_arg(call, read_string_arg(args, "id"),
             [&](std::string id) { answer_status(call, test_target(app, id)); });
  } else if (name == "clear_history") {
    clear_history(app);
    call.reply(answer_null());
  } else if (name == "is_default_browser") {
    call.reply(answer_bool(is_default_browser()));
  } else if (name == "open_default_settings") {
    open_default_settings();
    call.reply(answer_null());
  } else if (name == "set_autostart") {
    CommandArgs args = parse_command_args(name, call.args_json);
    with_arg(call, read_bool_arg(args, "enabled"), [&](bool enabled) {
      Result<bool> state = set_autostart(autostart, enabled);
      if (state) {
        call.reply(answer_bool(*state));
      } else {
        call.reply(Error{state.error()});
      }
    });
  } else if (name == "picker_pending") {
    call.reply(picker_pending(app));
  } else if (name == "picker_ready") {
    CommandArgs args = parse_command_args(name, call.args_json);
    with_arg(call, read_unsigned_arg(args, "id"), [&](std::uint64_t id) {
      with_arg(call, read_number_arg(args, "height"), [&](double height) {
        picker_ready(app, shell, id, height);
        call.reply(answer_null());
      });
    });
  } else if (name == "picker_choose") {
    CommandArgs args = parse_command_args(name, call.args_json);
    with_arg(call, read_unsigned_arg(args, "id"), [&](std::uint64_t id) {
      with_arg(call, read_string_arg(args, "target"), [&](std::string target) {
        with_arg(call, read_string_arg(args, "remember"), [&](std::string remember) {
          answer_status(call, picker_choose(app, shell, id, target, remember));
        });
      });
    });
  } else if (name == "picker_cancel") {
    cancel_pending_picker(app, shell);
    call.reply(answer_null());
  } else if (name == "show_main_window") {
    show_main_window(shell);
    call.reply(answer_null());
  } else {
    return false;
  }
  return true;
}

}  // namespace lw
