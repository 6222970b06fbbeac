// Loaded by WebKit into the web process that draws both pages of the program.
//
// Start-up maps tens of megabytes of library code and constants that the process does
// not run again while it waits: loading and first drawing two pages, and Mesa's GL
// driver with the LLVM it brings (WebKit opens an EGL display when the process starts,
// but the shell turns compositing off, so no GL context is ever made). A few seconds
// after the latest page got its document, those pages are let go of, and each page hears of it by
// a "linkward:released" event on its window: the picker draws its warm-up again then,
// so that what a showing runs is mapped again before the first link needs it.
#include <webkit2/webkit-web-extension.h>

#include <vector>

#include "platform/posix/file_pages.h"

namespace {

std::vector<WebKitWebPage*> g_pages;
guint g_release_timer = 0;

void release_and_tell_pages() {
  (void)lw::platform::release_clean_file_pages();
  for (WebKitWebPage* page : g_pages) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSCContext* context = webkit_frame_get_js_context(frame);
    JSCValue* result =
        jsc_context_evaluate(context, "window.dispatchEvent(new Event('linkward:released'))", -1);
    if (result) g_object_unref(result);
    g_object_unref(context);
  }
}

// A page that loads later runs start-up code of its own: the wait starts again.
void on_document_loaded(WebKitWebPage*, gpointer) {
  if (g_release_timer) g_source_remove(g_release_timer);
  g_release_timer = g_timeout_add_seconds(
      lw::platform::kReleaseFilePagesAfterSeconds,
      [](gpointer) -> gboolean {
        g_release_timer = 0;
        release_and_tell_pages();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_pages.push_back(page);
  g_object_weak_ref(
      G_OBJECT(page),
      [](gpointer, GObject* gone) { std::erase(g_pages, reinterpret_cast<WebKitWebPage*>(gone)); }, nullptr);
  g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
