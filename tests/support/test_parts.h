// What an App names beside the state and the host, as the tests use them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "routing/data_files.h"
#include "routing/launch.h"
#include "support/recorder_output.h"

namespace lw::testing {

// The system's files and launcher. Tests write many data files, so the files skip the
// flush to stable storage.
struct TestParts {
  SystemFileSystem disk{false};
  DataFiles files{disk};
  SystemLauncher launcher;
};

// Starts nothing: keeps each program with its arguments, and answers `answer`.
class RecordingLauncher : public Launcher {
 public:
  Status start(const std::string& program, const std::vector<std::string>& args) override {
    std::lock_guard lock(mutex_);
    Argv argv = args;
    argv.insert(argv.begin(), program);
    starts_.push_back(std::move(argv));
    return answer;
  }
  std::vector<Argv> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }

  Status answer;

 private:
  std::mutex mutex_;
  std::vector<Argv> starts_;
};

}  // namespace lw::testing
