// The memory a group of processes costs by itself: each resident page is shared out
// among the mappings of it inside the group only, as if no other program on the machine
// mapped the same library pages. The sum over the group is then its unique set size,
// whatever else runs. Reads /proc/<pid>/pagemap, whose frame numbers only root sees.
//   standalone_pss [--top N] pid...
// Prints one line per process ("<pid> <name> <kB>"), the total, and with --top the N
// largest files and anonymous areas over the whole group.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::uint64_t kPresent = 1ull << 63;
constexpr std::uint64_t kSwapped = 1ull << 62;
constexpr std::uint64_t kFrameMask = (1ull << 55) - 1;

struct Page {
  std::uint64_t frame;  // 0 for a swapped page, which no other mapping shares
  std::size_t process;
  std::string area;
};

std::string comm(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Every resident page of the process, with the file or kind of area it belongs to.
bool read_pages(int pid, std::size_t process, std::vector<Page>& pages) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int pagemap = open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY);
  if (!maps || pagemap < 0) return false;
  const long page = sysconf(_SC_PAGESIZE);
  std::string line;
  std::vector<std::uint64_t> entries;
  while (std::getline(maps, line)) {
    std::uint64_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64, &from, &to) != 2) continue;
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, path;
    fields >> range >> perms >> offset >> dev >> inode;
    std::getline(fields >> std::ws, path);
    if (path.empty()) path = "[anonymous]";
    if (path.find(" (deleted)") != std::string::npos || path.rfind("/memfd:", 0) == 0)
      path = "[shared memory]";
    if (path == "[vsyscall]") continue;
    std::size_t count = (to - from) / page;
    entries.resize(count);
    ssize_t want = static_cast<ssize_t>(count * sizeof(std::uint64_t));
    if (pread(pagemap, entries.data(), want, static_cast<off_t>(from / page * sizeof(std::uint64_t))) !=
        want) {
      continue;
    }
    for (std::uint64_t e : entries) {
      if (e & kPresent) {
        pages.push_back({e & kFrameMask, process, path});
      } else if (e & kSwapped) {
        pages.push_back({0, process, path});
      }
    }
  }
  close(pagemap);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t top = 0;
  std::vector<int> pids;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--top") == 0 && i + 1 < argc) {
      top = std::strtoul(argv[++i], nullptr, 10);
    } else {
      pids.push_back(std::atoi(argv[i]));
    }
  }
  if (pids.empty()) {
    std::fprintf(stderr, "usage: standalone_pss [--top N] pid...\n");
    return 2;
  }
  std::vector<Page> pages;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (!read_pages(pids[i], i, pages)) {
      std::fprintf(stderr, "standalone_pss: cannot read process %d\n", pids[i]);
      return 1;
    }
  }
  bool frames_seen = false;
  std::unordered_map<std::uint64_t, unsigned> mappings;
  for (const Page& p : pages) {
    if (p.frame) ++mappings[p.frame];
    frames_seen = frames_seen || p.frame;
  }
  if (!pages.empty() && !frames_seen) {
    std::fprintf(stderr, "standalone_pss: the page frames are hidden (run as root)\n");
    return 1;
  }
  const double page_kb = sysconf(_SC_PAGESIZE) / 1024.0;
  std::vector<double> per_process(pids.size());
  std::map<std::string, double> per_area;
  for (const Page& p : pages) {
    double kb = page_kb / (p.frame ? mappings[p.frame] : 1);
    per_process[p.process] += kb;
    per_area[p.area] += kb;
  }
  double total = 0;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    std::printf("%-8d %-18s %8.0f kB\n", pids[i], comm(pids[i]).c_str(), per_process[i]);
    total += per_process[i];
  }
  std::printf("total %.0f kB (%.1f MB)\n", total, total / 1024);
  if (top) {
    std::vector<std::pair<double, std::string>> areas;
    for (auto& [area, kb] : per_area) areas.emplace_back(kb, area);
    std::sort(areas.rbegin(), areas.rend());
    for (std::size_t i = 0; i < areas.size() && i < top; ++i) {
      std::printf("  %8.0f kB  %s\n", areas[i].first, areas[i].second.c_str());
    }
  }
  return 0;
}
