// Loaded by WebKit into the web process that draws both pages of the program.
//
// Mesa's GL driver is in that process only because WebKit opens an EGL display when
// the process starts. The shell turns compositing off, so no GL context is ever made:
// the driver, and the LLVM it brings with it, never run after start-up. Their code,
// tens of megabytes that start-up touched once, is let go of when the first page has
// loaded. Should it be needed after all, it is mapped again on use.
#include <sys/mman.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool of_gl_driver(std::string_view path) {
  return path.find("/dri/") != std::string_view::npos || path.find("/libLLVM") != std::string_view::npos ||
         path.find("/libz3.") != std::string_view::npos;
}

struct Area {
  std::uintptr_t from = 0;
  std::uintptr_t to = 0;
  bool writable = false;
  bool driver = false;
  bool written = false;  // holds pages of its own, such as relocated data
};

// Drops the process's mapping of the driver's pages that hold the file's bytes as they
// are on disk (code, constants), never of pages it wrote: a page dropped is read from
// the file again when touched, the same as before.
void drop_gl_driver_pages() {
  std::ifstream smaps("/proc/self/smaps");
  std::vector<Area> areas;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long from = 0, to = 0;
    char perms[5] = {};
    int path_at = 0;
    // Only the line that opens an area starts with its address range.
    if (std::sscanf(line.c_str(), "%llx-%llx %4s %*s %*s %*s %n", &from, &to, perms, &path_at) >= 3) {
      Area a;
      a.from = from;
      a.to = to;
      a.writable = perms[1] == 'w';
      a.driver = path_at > 0 && of_gl_driver(std::string_view(line).substr(path_at));
      areas.push_back(a);
      continue;
    }
    unsigned long kb = 0;
    if (!areas.empty() && std::sscanf(line.c_str(), "Anonymous: %lu kB", &kb) == 1 && kb > 0) {
      areas.back().written = true;
    }
  }
  for (const Area& a : areas) {
    if (!a.driver || a.writable || a.written) continue;
    madvise(reinterpret_cast<void*>(a.from), a.to - a.from, MADV_DONTNEED);
  }
}

void on_document_loaded(WebKitWebPage*, gpointer) {
  static bool scheduled = false;
  if (scheduled) return;
  scheduled = true;
  g_timeout_add_seconds(
      1,
      [](gpointer) -> gboolean {
        drop_gl_driver_pages();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
