/*
 * Does the window work that waits on WebKit or reads GDK: closing a window, measuring its content
 * area, running a script in its page and saving a PNG snapshot. The two asynchronous calls move
 * their callback to the heap as user data, and the completion lambda takes it back into a
 * unique_ptr, so it is freed on every path and called once with a result or an Error.
 */
#include "shell/gtk/gtk_shell.h"

#include <cairo.h>

namespace lw {
namespace {

// The error's text, or fallback when the call gave none; the error is freed.
std::string take_error(GError* error, const char* fallback) {
  // The message is copied before the error is freed, so the returned text never points into freed
  // memory.
  std::string text = error ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

}  // namespace

// The same path as the title bar's close button: the delete event, which may be
// prevented, and which never destroys the window.
void GtkShell::native_close(ShellWindow& w) { gtk_window_close(GTK_WINDOW(window_of(w).widget)); }

Result<Rect> GtkShell::native_content_rect(ShellWindow& sw) {
  Window& w = window_of(sw);
  double s = native_scale(w);
  int x = 0, y = 0, width = 0, height = 0;
  GdkWindow* gdk = gtk_widget_get_window(w.widget);
  // A mapped window gives its client area's origin on the root window and its current size; before
  // mapping, only the position and size it asked for are known.
  if (gdk && gtk_widget_get_mapped(w.widget)) {
    gdk_window_get_origin(gdk, &x, &y);
    width = gdk_window_get_width(gdk);
    height = gdk_window_get_height(gdk);
  } else {
    gtk_window_get_position(GTK_WINDOW(w.widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(w.widget), &width, &height);
  }
  // Logical units times the scale factor: at scale 2, an origin of (100, 50) becomes (200, 100).
  return Rect{static_cast<std::int32_t>(x * s), static_cast<std::int32_t>(y * s),
              static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
}

void GtkShell::native_run_script(ShellWindow& sw, const std::string& script,
                                 std::function<void(Result<std::string>)> done) {
  Window* w = &window_of(sw);
  // The completion lambda below owns this from here on and frees it.
  auto* heap = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> done(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          (*done)(Error{take_error(error, "script failed")});
          return;
        }
        // An undefined result and a value with no JSON form both come back as the text "null".
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string out = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(out);
      },
      heap);
}

void GtkShell::native_snapshot(ShellWindow& sw, const std::string& png_path,
                               std::function<void(Status)> done) {
  Window* w = &window_of(sw);
  struct Job {
    std::string path;
    std::function<void(Status)> done;
  };
  // The path is copied into the job because the caller's string need not outlive the asynchronous
  // snapshot.
  auto* job = new Job{png_path, std::move(done)};
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          job->done(Error{take_error(error, "snapshot failed")});
          return;
        }
        // The surface is destroyed before the outcome is reported, whether the write succeeded or
        // not.
        cairo_status_t status = cairo_surface_write_to_png(surface, job->path.c_str());
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
          job->done(
              Error{std::string("Could not write ") + job->path + ": " + cairo_status_to_string(status)});
          return;
        }
        job->done({});
      },
      job);
}

}  // namespace lw
