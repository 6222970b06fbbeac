// The Linux desktop shell: GTK 3 windows hosting WebKitGTK views that show the page
// embedded in this module, served from the "lw" URI scheme. What every shell does alike
// is ShellCore's; this file holds only what GTK and WebKit do.
//
// Both views share one web context and one web process (the second is created as a
// related view of the first), with the smallest cache model: the page is local, so
// caches only cost memory. Both pages load at start, hidden, so that showing the
// picker only maps an already rendered page.
#pragma once

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib names a type Status as a macro; ours is lw::Status.
#undef Status

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/channel.h"
#include "shell/shell_core.h"

namespace lw {

// The page's own scheme, which this module serves it from.
inline constexpr const char* kScheme = "lw";

// Work queued to the main loop in the order posted.
void post_to_main(std::function<void()> work);

// X11 scales every monitor alike, so the first monitor's factor is the display's.
double display_scale(GdkDisplay* display);

class GtkShell;

struct Window : ShellWindow {
  GtkShell* shell = nullptr;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  // A window that draws while hidden keeps its view here, mapped but off the screen,
  // whenever the window itself is hidden.
  GtkWidget* offscreen = nullptr;
};

inline Window& window_of(ShellWindow& w) { return static_cast<Window&>(w); }

class GtkShell final : public ShellCore {
 public:
  GtkShell();
  ~GtkShell() override;

  void post(std::function<void()> work) override { post_to_main(std::move(work)); }

 protected:
  Status native_open() override;
  Result<std::unique_ptr<ShellWindow>> native_make_window(const WindowDef& def,
                                                          const std::string& script) override;
  void native_loop() override { gtk_main(); }
  void native_quit() override { gtk_main_quit(); }
  std::string native_document_url(ShellWindow& w) override;
  void native_post_to_page(ShellWindow& w, const std::string& message_json) override;
  void native_reload(ShellWindow& w) override;
  void native_show(ShellWindow& w) override;
  void native_hide(ShellWindow& w) override;
  bool native_is_visible(ShellWindow& w) override { return gtk_widget_get_visible(window_of(w).widget); }
  void native_focus(ShellWindow& w) override;
  void native_unminimize(ShellWindow& w) override { gtk_window_deiconify(GTK_WINDOW(window_of(w).widget)); }
  void native_set_always_on_top(ShellWindow& w, bool on) override {
    gtk_window_set_keep_above(GTK_WINDOW(window_of(w).widget), on);
  }
  double native_scale(ShellWindow& w) override;
  Status native_set_size(ShellWindow& w, int width, int height) override;
  Status native_set_position(ShellWindow& w, int x, int y) override;
  Result<Rect> native_frame_rect(ShellWindow& w) override;
  Result<Rect> native_content_rect(ShellWindow& w) override;
  void native_start_drag(ShellWindow& w) override;
  Result<Point> native_cursor_position() override;
  Result<std::vector<Monitor>> native_monitors() override;
  Status native_create_tray(TrayDef tray) override;
  void native_after(int ms, std::function<void()> work) override;
  void native_run_script(ShellWindow& w, const std::string& script,
                         std::function<void(Result<std::string>)> done) override;
  void native_snapshot(ShellWindow& w, const std::string& png_path,
                       std::function<void(Status)> done) override;
  void native_close(ShellWindow& w) override;

 private:
  void make_context();
  void load_app_icon();

  // The parts of one window, in the order native_make_window makes them.
  WebKitWebView* make_view(const std::string& script);
  void make_window_widget(Window& w);
  void place_view(Window& w);
  void attach_messages(Window& w);
  void attach_navigation(Window& w);
  void attach_loading(Window& w);
  void attach_process_failed(Window& w);
  void attach_window_events(Window& w);
  void load_page(Window& w);

  static void serve_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer win);
  static void message_received(WebKitUserContentManager* manager, WebKitJavascriptResult* value,
                               gpointer win);
  static gboolean delete_event(GtkWidget* widget, GdkEvent* event, gpointer win);
  static gboolean focus_event(GtkWidget* widget, GdkEventFocus* event, gpointer win);
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer win);
  static void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer win);

  int pages_loading_ = 0;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* app_icon_ = nullptr;
  struct Tray {
    GtkShell* shell;
    TrayDef def;
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
  };
  std::unique_ptr<Tray> tray_;
};

}  // namespace lw
