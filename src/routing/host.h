// What the routing core reaches beyond its own state: the desktop shell's events, cursor
// and pages, the source application's icon, the background target rescan, the data files
// and the launcher. The running program wires the real ones; tests use recorders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routing/state.h"

namespace lw {

class DataFiles;
class Launcher;
struct App;

class Host {
 public:
  virtual ~Host() = default;
  // Emits an event with its compact JSON payload ("null" for none) to the windows with
  // that label. Safe from any thread; never called under the state lock.
  virtual void emit(std::string_view label, std::string_view event, std::string_view payload) = 0;
  // The mouse cursor in physical pixels; nullopt when it cannot be taken.
  virtual std::optional<CursorPos> cursor_position() = 0;
  // Starts a one-shot background rescan of the targets followed by an update of the
  // pending picker request, for the application it is given. Never called under the
  // state lock.
  virtual void start_picker_rescan(const App& app) = 0;
  // The source application as the picker shows it, icon included. Called with the state
  // lock held, on the state it guards (which may keep the icons); it never takes the lock.
  virtual AppInfo source_info(AppState& state, const SourceApp& source) = 0;
  // Whether the windows' pages can be shown, and with them the picker. Called with the
  // state lock held; answers at once.
  virtual bool pages_available() = 0;
  // A link the picker would have taken could be opened nowhere while the pages cannot be
  // shown (why says what failed): the user is told, as the picker cannot be the safety
  // net. Never called under the state lock; returns at once.
  virtual void link_not_opened(const std::string& link, const std::string& why) = 0;
  // The link of this journal id (see hand_off_to_picker) no longer waits in the picker:
  // answered, dismissed, replaced by a newer link or opened without the picker. Until
  // then the journal keeps it for the next instance. Never called under the state lock.
  virtual void picker_link_done(const std::string& journal_id) { (void)journal_id; }
};

// The application handle the core's operations take. Everything it names outlives every
// operation and thread that uses it.
struct App {
  SharedState& state;
  Host& host;
  DataFiles& files;
  Launcher& launcher;
};

}  // namespace lw
