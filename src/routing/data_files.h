// The data folder and the three data files: config.json, targets.json, history.json.
#pragma once

#include <string>
#include <vector>

#include "routing/records.h"
#include "routing/state.h"
#include "base/result.h"

namespace lw {

// The folder the data files live in, computed afresh on every call; not created here.
std::string data_dir();

// Write procedure: folder created, pretty JSON to "<name>.tmp", flushed to stable storage,
// then moved over the data file in one step. An existing file that could not be read at
// start is first kept as "<name>.bad". Returns the system error's text on failure.
Status write_config(const Config& config);
Status write_history(const std::vector<HistoryItem>& history);
// Safe from several threads at once: writes of targets.json are serialised by a lock of
// their own, which is never held together with the state lock.
Status write_targets(const std::vector<Target>& targets);

// Reads the three files (a missing or unreadable one gives its default) into a fresh state.
AppState load_app_state(std::string exe_path);

// Benchmarks measure the writes without the flush; the program always flushes.
void set_flush_data_files(bool flush);

}  // namespace lw
