#include "platform/posix/file_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "support/test_util.h"

namespace lw::platform {
namespace {

constexpr std::size_t kPages = 16;

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// A file of kPages pages, each filled with its own letter.
std::string make_file(const testing::TempDir& dir, const std::string& name) {
  std::string path = dir.file(name);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < kPages; ++i) out << std::string(page_size(), static_cast<char>('a' + i));
  return path;
}

// What this process has of the area in memory, in pages: the file's pages stay in the
// page cache either way, so only the mapping tells.
std::size_t resident_pages(const char* at) {
  std::ifstream smaps("/proc/self/smaps");
  bool in_area = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2) {
      in_area = from == reinterpret_cast<std::uintptr_t>(at);
      continue;
    }
    unsigned long kb = 0;
    if (in_area && std::sscanf(line.c_str(), "Rss: %lu kB", &kb) == 1) return kb * 1024 / page_size();
  }
  return SIZE_MAX;
}

char touch_all(const char* at) {
  char sum = 0;
  for (std::size_t i = 0; i < kPages; ++i) sum ^= static_cast<const volatile char*>(at)[i * page_size()];
  return sum;
}

struct Mapping {
  char* at = nullptr;
  Mapping(const std::string& path, int prot, int flags) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    void* p = mmap(nullptr, kPages * page_size(), prot, flags, fd, 0);
    close(fd);
    if (p != MAP_FAILED) at = static_cast<char*>(p);
  }
  ~Mapping() {
    if (at) munmap(at, kPages * page_size());
  }
};

// What the process let go of reads back as the file; what it wrote stays as written,
// whether the area is still writable or was made read-only after writing.
TEST(FilePages, LetsGoOfFileBytesAndKeepsWhatWasWritten) {
  testing::TempDir dir;
  Mapping clean(make_file(dir, "clean"), PROT_READ, MAP_PRIVATE);
  Mapping sealed(make_file(dir, "sealed"), PROT_READ | PROT_WRITE, MAP_PRIVATE);
  Mapping writable(make_file(dir, "writable"), PROT_READ | PROT_WRITE, MAP_PRIVATE);
  ASSERT_TRUE(clean.at && sealed.at && writable.at);
  touch_all(clean.at);
  std::memset(sealed.at, 'S', page_size());
  ASSERT_EQ(mprotect(sealed.at, kPages * page_size(), PROT_READ), 0);
  std::memset(writable.at, 'W', page_size());
  touch_all(sealed.at);
  touch_all(writable.at);
  ASSERT_EQ(resident_pages(clean.at), kPages);

  EXPECT_GE(release_clean_file_pages(), kPages * page_size());

  EXPECT_EQ(resident_pages(clean.at), 0u);
  for (std::size_t i = 0; i < kPages; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(clean.at[i * page_size() + 7], static_cast<char>('a' + i));
    char file = static_cast<char>('a' + i);
    EXPECT_EQ(sealed.at[i * page_size() + 7], i == 0 ? 'S' : file);
    EXPECT_EQ(writable.at[i * page_size() + 7], i == 0 ? 'W' : file);
  }
}

}  // namespace
}  // namespace lw::platform
