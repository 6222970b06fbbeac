// The pages a process has mapped from files and never written, which the kernel can
// always read from the file again. Start-up touches tens of megabytes of library code
// and constants that an instance waiting for its next link never runs; let go of, they
// cost nothing until touched again, and then only what is touched comes back.
#pragma once

#include <cstddef>

namespace lw::platform {

// How long after its pages loaded a process of the instance waits before letting go.
constexpr unsigned kReleaseFilePagesAfterSeconds = 5;

// Drops from this process every page of its private file mappings that are not
// writable and hold no page of their own (relocated data, say): those keep every page,
// so nothing written is ever lost. The mappings stay; a page touched again is read back. Returns the number
// of bytes of address space let go of, 0 when /proc/self/smaps cannot be read.
std::size_t release_clean_file_pages();

}  // namespace lw::platform
