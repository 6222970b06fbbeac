#include "platform/posix/file_pages.h"

#include <sys/mman.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace lw::platform {
namespace {

struct Area {
  unsigned long long from = 0;
  unsigned long long to = 0;
  bool clean_file = false;
};

}  // namespace

std::size_t release_clean_file_pages() {
  std::ifstream smaps("/proc/self/smaps");
  if (!smaps) return 0;
  std::vector<Area> areas;
  for (std::string line; std::getline(smaps, line);) {
    Area a;
    char perms[5] = {};
    int path_at = 0;
    // Only the line that opens an area starts with its address range.
    if (std::sscanf(line.c_str(), "%llx-%llx %4s %*s %*s %*s %n", &a.from, &a.to, perms, &path_at) >= 3) {
      // Device mappings are left alone: their pages come from a driver, not a file.
      std::string path = path_at > 0 ? line.substr(path_at) : "";
      bool file = path.starts_with('/') && !path.starts_with("/dev/");
      a.clean_file = file && perms[1] != 'w' && perms[3] == 'p';
      areas.push_back(a);
      continue;
    }
    unsigned long kb = 0;
    if (!areas.empty() && std::sscanf(line.c_str(), "Anonymous: %lu kB", &kb) == 1 && kb > 0) {
      areas.back().clean_file = false;
    }
  }
  std::size_t released = 0;
  for (const Area& a : areas) {
    if (!a.clean_file) continue;
    if (madvise(reinterpret_cast<void*>(a.from), a.to - a.from, MADV_DONTNEED) == 0)
      released += a.to - a.from;
  }
  return released;
}

}  // namespace lw::platform
