/*
 * Answers the page's commands by name. dispatch_command finds the entry in kCommands and runs its
 * body with a CommandContext; a body reads typed arguments from the call's JSON with the
 * read_*_arg functions, answers the first bad one through with_arg, and otherwise replies through
 * call.reply with JSON text or an Error. running_apps and refresh_targets go through run_slow,
 * which takes the reply out of the call and answers from one of up to three detached worker
 * threads; every other command answers before dispatch_command returns.
 */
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
    // Workers start on the first job, and again only while fewer than three run, which happens
    // only after starting a thread failed.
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
        // Each worker captures this and never returns, so workers_ never falls.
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
        // The predicate rechecks the queue, so a spurious wake-up or a job another worker already
        // took sends it back to waiting.
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Run outside the lock, so submit and the other workers keep going while a slow job runs.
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
  // The reply is moved out so that the call may end before the job does; the job carries its own
  // copies of app, reply, name and body.
  Reply reply = std::move(call.reply);
  std::string name = call.name;
  bool queued = worker_pool().submit([app, reply, name, body] {
    // A placeholder: either the body's answer or one of the two catch branches always replaces it.
    Result<std::string> answer = Error{""};
    try {
      answer = body(app);
    } catch (const std::exception& e) {
      // A thrown error becomes an answer naming the command, such as "The command running_apps
      // failed: " followed by its text.
      answer = Error{"The command " + name + " failed: " + e.what()};
    } catch (...) {
      answer = Error{"The command " + name + " failed"};
    }
    reply(std::move(answer));
  });
  // When nothing was queued the job and its copy of the reply are discarded, and the page is
  // answered here on the calling thread.
  if (!queued) reply(Error{"The command " + name + " could not be started"});
}

Error invalid_args(const CommandArgs& args, std::string_view key, const std::string& why) {
  // Example: key id of test_target gives "invalid args `id` for command `test_target`: " followed
  // by the reason.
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
      // dump keeps a string's quotes, so "abc" reads as string "abc", while other kinds are set in
      // backticks.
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
  // Example: an id given as 1.5 gives "invalid type: floating point `1.5`, expected an unsigned
  // integer" after the invalid-args prefix.
  return invalid_args(args, key, "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

std::string answer_null() { return "null"; }

std::string answer_bool(bool b) { return b ? "true" : "false"; }

void answer_status(CommandCall& call, const Status& status) {
  if (status) {
    // Success answers the JSON text null.
    call.reply(answer_null());
  } else {
    call.reply(Error{status.error()});
  }
}

// Runs body with the arguments read, or answers the first argument error.
template <class T, class Body>
void with_arg(CommandCall& call, Result<T> arg, Body body) {
  // Nested calls read arguments in order and stop at the first error, so later arguments are
  // neither read nor reported.
  if (!arg) {
    call.reply(Error{arg.error()});
    return;
  }
  body(std::move(*arg));
}

}  // namespace

CommandArgs parse_command_args(std::string_view command, std::string_view args_json) {
  // Parsed without exceptions: bad JSON comes back discarded, and that or any non-object is
  // replaced by an empty object, so every key then reads as missing.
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
  // Any JSON number passes, integer or floating, so a height of 300 reads as 300.0.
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
  // Converted through json_value_from, so a key given twice is already reduced to its last value;
  // read_config's error is reported under this argument's key.
  Result<Config> config = read_config(json_value_from(**v));
  if (!config) return invalid_args(args, key, config.error());
  return config;
}

namespace {

// What a command's body works with: the call to answer and what the commands work on.
struct CommandContext {
  App app;
  Shell& shell;
  platform::AutostartService& autostart;
  CommandCall& call;

  // Parses call.args_json anew on each call; bodies that read several arguments call it once and
  // keep the result.
  CommandArgs args() const { return parse_command_args(call.name, call.args_json); }
  void reply_null() const { call.reply(answer_null()); }
};

struct Command {
  std::string_view name;
  void (*run)(CommandContext& c);
};

// Every command the page may call, by name.
constexpr Command kCommands[] = {
    {"running_apps",
     [](CommandContext& c) { run_slow(c.app, c.call, [](App a) { return running_apps(a); }); }},
    {"refresh_targets",
     [](CommandContext& c) { run_slow(c.app, c.call, [](App a) { return refresh_targets_command(a); }); }},
    {"get_state", [](CommandContext& c) { c.call.reply(get_state_json(c.app, c.autostart)); }},
    {"save_config",
     [](CommandContext& c) {
       with_arg(c.call, read_config_arg(c.args(), "config"),
                [&](Config config) { answer_status(c.call, save_config(c.app, std::move(config))); });
     }},
    {"test_target",
     [](CommandContext& c) {
       with_arg(c.call, read_string_arg(c.args(), "id"),
                [&](std::string id) { answer_status(c.call, test_target(c.app, id)); });
     }},
    {"clear_history",
     [](CommandContext& c) {
       clear_history(c.app);
       c.reply_null();
     }},
    {"is_default_browser", [](CommandContext& c) { c.call.reply(answer_bool(is_default_browser())); }},
    {"open_default_settings",
     [](CommandContext& c) {
       open_default_settings();
       c.reply_null();
     }},
    {"set_autostart",
     [](CommandContext& c) {
       with_arg(c.call, read_bool_arg(c.args(), "enabled"), [&](bool enabled) {
         // Answers with the bool set_autostart returns rather than echoing enabled.
         Result<bool> state = set_autostart(c.autostart, enabled);
         if (state) {
           c.call.reply(answer_bool(*state));
         } else {
           c.call.reply(Error{state.error()});
         }
       });
     }},
    {"picker_pending", [](CommandContext& c) { c.call.reply(picker_pending(c.app)); }},
    {"picker_ready",
     [](CommandContext& c) {
       CommandArgs args = c.args();
       with_arg(c.call, read_unsigned_arg(args, "id"), [&](std::uint64_t id) {
         with_arg(c.call, read_number_arg(args, "height"), [&](double height) {
           picker_ready(c.app, c.shell, id, height);
           c.reply_null();
         });
       });
     }},
    {"picker_choose",
     [](CommandContext& c) {
       CommandArgs args = c.args();
       with_arg(c.call, read_unsigned_arg(args, "id"), [&](std::uint64_t id) {
         with_arg(c.call, read_string_arg(args, "target"), [&](std::string target) {
           with_arg(c.call, read_string_arg(args, "remember"), [&](std::string remember) {
             answer_status(c.call, picker_choose(c.app, c.shell, id, target, remember));
           });
         });
       });
     }},
    {"picker_cancel",
     [](CommandContext& c) {
       cancel_pending_picker(c.app, c.shell);
       c.reply_null();
     }},
    {"show_main_window",
     [](CommandContext& c) {
       show_main_window(c.shell);
       c.reply_null();
     }},
};

}  // namespace

// Exact name match in table order, the body running on the calling thread; false leaves the call
// unanswered here.
bool dispatch_command(App app, Shell& shell, platform::AutostartService& autostart, CommandCall& call) {
  for (const Command& command : kCommands) {
    if (command.name == call.name) {
      // The context refers to shell, autostart and call; slow commands copy what they need before
      // it ends.
      CommandContext context{app, shell, autostart, call};
      command.run(context);
      return true;
    }
  }
  return false;
}

}  // namespace lw
