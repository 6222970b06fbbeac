// The data folder and the three data files: config.json, targets.json, history.json.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "routing/records.h"
#include "routing/state.h"

namespace lw {

// The file operations the data files are kept with. The running program passes
// SystemFileSystem; tests pass one that watches or fails the calls.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates the folder with its missing parents, for this user alone; a folder that is
  // already there is narrowed to this user.
  virtual Status create_private_dir(const std::string& path) = 0;
  virtual Result<std::string> read_file(const std::string& path) = 0;
  // Creates or truncates the file, for this user alone, and writes data; with flush the
  // bytes are on stable storage when it returns.
  virtual Status write_file(const std::string& path, std::string_view data, bool flush) = 0;
  // Moves from onto to in one step, replacing an existing to.
  virtual Status replace_file(const std::string& from, const std::string& to) = 0;
  // A missing file is no error.
  virtual Status remove_file(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
};

// The system's files. Without flush, writes skip the flush to stable storage: for tests
// and benchmarks that write many files, never for the program.
class SystemFileSystem : public FileSystem {
 public:
  explicit SystemFileSystem(bool flush = true) : flush_(flush) {}
  Status create_private_dir(const std::string& path) override;
  Result<std::string> read_file(const std::string& path) override;
  Status write_file(const std::string& path, std::string_view data, bool flush) override;
  Status replace_file(const std::string& from, const std::string& to) override;
  Status remove_file(const std::string& path) override;
  bool exists(const std::string& path) override;

 private:
  bool flush_;
};

// The folder the data files live in, computed afresh on every call; not created here.
std::string data_dir();

// Linkward's folder for what belongs to this machine alone (the web engine's caches and
// crash reports): under LOCALAPPDATA, which never roams with the profile nor sits on a
// redirected network folder; data_dir when LOCALAPPDATA is unset.
std::string local_data_dir();

// How many unreadable copies of one data file are kept: "<name>.bad" is the newest,
// then "<name>.bad.1" and so on.
inline constexpr int kKeptUnreadableCopies = 5;

// Moves the file aside as the newest "<name>.bad" copy: the copies move up one place and
// the oldest beyond the bound is dropped, so that a copy is never overwritten by a later
// unreadable file.
Status keep_as_bad(FileSystem& fs, const std::string& path);

// The three data files of one running instance. Loading remembers which files were
// there but could not be read; the first write of such a file keeps it aside as the
// newest "<name>.bad" copy before replacing it.
class DataFiles {
 public:
  explicit DataFiles(FileSystem& fs) : fs_(fs) {}
  DataFiles(const DataFiles&) = delete;
  DataFiles& operator=(const DataFiles&) = delete;

  // Reads the three files into a fresh state: a missing or unreadable one gives its
  // default. A byte-order mark before the JSON is passed over. Temporary files left by a
  // write that was cut short are removed, and an existing data folder is narrowed to this
  // user.
  AppState load_app_state(std::string exe_path);

  // Whether the load found config.json there but could not read it, until a write
  // replaces it: its defaults then stand for settings that are unknown, not for a first
  // start.
  bool config_unreadable() const { return unreadable_[kConfig]; }

  // Write procedure: folder created for this user alone, pretty JSON to "<name>.tmp",
  // flushed to stable storage, then moved over the data file in one step. The system
  // error's text on failure. Callers go on without the file, so a file's first failed
  // write is said on the standard error stream, and the first one that works after it.
  Status write_config(const Config& config);
  Status write_history(const std::vector<HistoryItem>& history);
  // Safe from several threads at once: writes of targets.json are serialised by a lock of
  // their own, which is never held together with the state lock.
  Status write_targets(const std::vector<Target>& targets);

 private:
  enum File { kConfig, kTargets, kHistory, kFileCount };
  Status write(File file, std::string_view text);
  Status write_to(const std::string& dir, File file, std::string_view text);
  template <class T, class Read>
  T load(File file, const std::string& dir, Read read);

  FileSystem& fs_;
  // Flags rather than a locked set: writers hold the state lock, and no other lock of
  // ours is taken under it.
  std::array<std::atomic<bool>, kFileCount> unreadable_{};
  std::array<std::atomic<bool>, kFileCount> failing_{};
  std::mutex targets_write_mutex_;
};

}  // namespace lw
