// The Linux desktop shell: GTK 3 windows hosting WebKitGTK views that show the page
// embedded in this module, served from the "lw" URI scheme. What every shell does alike
// is ShellCore's; this file holds only what GTK and WebKit do.
//
// Both views share one web context and one web process (the second is created as a
// related view of the first), with the smallest cache model: the page is local, so
// caches only cost memory. Both pages load at start, hidden, so that showing the
// picker only maps an already rendered page.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib names a type Status as a macro; ours is lw::Status.
#undef Status

#include <dlfcn.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/shell_core.h"
#include "shell/shell_probe.h"
#include "url/url.h"

namespace lw {
namespace {

constexpr const char* kScheme = "lw";
constexpr const char* kPageOrigin = "lw://app/";

// Whether uri is a document of the embedded page's origin: scheme, host and port
// compared parsed, so that no look-alike such as "lw://app.example/" passes.
bool is_embedded_page(const char* uri) {
  if (!uri) return false;
  static const std::optional<Url> ours = parse_url(kPageOrigin);
  std::optional<Url> url = parse_url(uri);
  return url && ours && url->scheme() == ours->scheme() && url->has_host() &&
         url->hostname() == ours->hostname() && url->port() == ours->port();
}

void run_posted(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

// Work queued to the main loop in the order posted.
void post_to_main(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_posted(data);
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkShell;

struct Window : ShellWindow {
  GtkShell* shell = nullptr;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  // A window that draws while hidden keeps its view here, mapped but off the screen,
  // whenever the window itself is hidden.
  GtkWidget* offscreen = nullptr;
};

Window& gtk(ShellWindow& w) { return static_cast<Window&>(w); }

class GtkShell final : public ShellCore, public ShellProbe {
 public:
  ~GtkShell() override;

  void post(std::function<void()> work) override { post_to_main(std::move(work)); }

  void run_script(const std::string& label, const std::string& script,
                  std::function<void(Result<std::string>)> done) override;
  void snapshot(const std::string& label, const std::string& png_path,
                std::function<void(Status)> done) override;
  Status close(const std::string& label) override;
  Result<Rect> window_rect(const std::string& label) override;

 protected:
  Status native_open() override;
  Result<std::unique_ptr<ShellWindow>> native_make_window(const WindowDef& def, const std::string& script,
                                                          const std::string& token) override;
  void native_loop() override { gtk_main(); }
  void native_quit() override { gtk_main_quit(); }
  void native_post_to_page(ShellWindow& w, const std::string& message_json) override;
  void native_reload(ShellWindow& w) override;
  void native_show(ShellWindow& w) override;
  void native_hide(ShellWindow& w) override;
  bool native_is_visible(ShellWindow& w) override { return gtk_widget_get_visible(gtk(w).widget); }
  void native_focus(ShellWindow& w) override;
  void native_unminimize(ShellWindow& w) override { gtk_window_deiconify(GTK_WINDOW(gtk(w).widget)); }
  void native_set_always_on_top(ShellWindow& w, bool on) override {
    gtk_window_set_keep_above(GTK_WINDOW(gtk(w).widget), on);
  }
  Status native_center(ShellWindow& w) override;
  Status native_set_size(ShellWindow& w, Size size, PixelUnit unit) override;
  Status native_set_position(ShellWindow& w, Point top_left, PixelUnit unit) override;
  void native_start_drag(ShellWindow& w) override;
  Result<Point> native_cursor_position() override;
  Result<std::vector<Monitor>> native_monitors() override;
  Status native_create_tray(TrayDef tray) override;
  void native_after(int ms, std::function<void()> work) override;

 private:
  void make_context();
  void load_app_icon();
  double scale_of(Window& w) const;

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer win);
  static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* value, gpointer win);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer win);
  static gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer win);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer win);
  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer win);

  Window* find_window(const std::string& label) { return static_cast<Window*>(find(label)); }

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

GtkShell::~GtkShell() {
  for (const auto& w : windows()) {
    if (gtk(*w).widget) gtk_widget_destroy(gtk(*w).widget);
  }
  if (app_icon_) g_object_unref(app_icon_);
  if (context_) g_object_unref(context_);
}

Status GtkShell::native_open() {
  // The picker is placed at the cursor, which only X11 lets a program read and set.
  gdk_set_allowed_backends("x11,*");
  // This process only draws the pictures the web process hands it, with cairo, so it
  // needs no OpenGL: without these the toolkit (choosing GL visuals) and WebKit (opening
  // its EGL display) each load Mesa, and with it LLVM, some 12 MB here. The web process
  // cannot run without an EGL display: the vendors are hidden only until the context
  // exists, before the web process starts. A value the user set is kept, and neither
  // reaches the browsers this process starts.
  bool set_gdk_gl = !g_getenv("GDK_GL");
  if (set_gdk_gl) g_setenv("GDK_GL", "disable", TRUE);
  bool hide_egl = !g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  if (hide_egl) g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", TRUE);
  bool display_opened = gtk_init_check(nullptr, nullptr);
  if (set_gdk_gl) g_unsetenv("GDK_GL");
  if (!display_opened) {
    if (hide_egl) g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    return Error{"cannot open the display"};
  }
  // The page is a small interface that spends its time waiting: the interpreter runs
  // it fast enough, and the JIT's code and profiling data would cost the web process
  // some 20 MB. Set before the web process starts, which inherits it.
  g_setenv("JSC_useJIT", "false", FALSE);
  g_set_prgname("linkward");
  g_set_application_name(app().name.c_str());
  load_app_icon();
  make_context();
  if (hide_egl) g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  return {};
}

void GtkShell::make_context() {
  // Pages keep nothing between runs: all state lives in the program's own files.
  context_ = webkit_web_context_new_ephemeral();
  // The web process's own part of the shell sits in a folder beside this module.
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&lw_shell_create), &self) && self.dli_fname) {
    char* dir = g_path_get_dirname(self.dli_fname);
    char* extensions = g_build_filename(dir, "lw_web_extensions", nullptr);
    webkit_web_context_set_web_extensions_directory(context_, extensions);
    g_free(extensions);
    g_free(dir);
  }
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, kScheme, &GtkShell::on_scheme_request, this, nullptr);
  // Secure and CORS-enabled, or the page's module script and fonts are refused.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = find_embedded_file(path ? path : "/");
  GInputStream* stream;
  gint64 length;
  const char* mime;
  int status;
  const char* reason;
  static constexpr char kNotFound[] = "Not found";
  if (file) {
    length = file->end - file->begin;
    stream = g_memory_input_stream_new_from_data(file->begin, length, nullptr);
    mime = mime_type_for(file->path).data();
    status = 200;
    reason = "OK";
  } else {
    length = sizeof kNotFound - 1;
    stream = g_memory_input_stream_new_from_data(kNotFound, length, nullptr);
    mime = "text/plain; charset=utf-8";
    status = 404;
    reason = "Not Found";
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The windows only ever show the embedded page: every navigation elsewhere, in any
// frame, and every new window is refused.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_embedded_page(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

Result<std::unique_ptr<ShellWindow>> GtkShell::native_make_window(const WindowDef& def,
                                                                  const std::string& script,
                                                                  const std::string& token) {
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->def = def;
  w->token = token;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  static const char* const kOnlyOurPage[] = {"lw://app/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOnlyOurPage, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // One-way: the page's postMessage returns nothing, and answers go back as messages.
  g_signal_connect(content, "script-message-received::linkward", G_CALLBACK(&GtkShell::on_message), w.get());
  webkit_user_content_manager_register_script_message_handler(content, "linkward");

  WebKitWebView* related = windows().empty() ? nullptr : gtk(*windows().front()).view;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Two small windows of text gain nothing from a GL compositor, which would cost
  // tens of megabytes of driver in both processes.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A related view shares its web process with the first one.
  GObject* view =
      G_OBJECT(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                      content, "settings", settings, nullptr)
                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                      content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  w->view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), w.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_gone), w.get());

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->widget = win;
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, def.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(std::lround(def.size.width)),
                              static_cast<int>(std::lround(def.size.height)));
  if (!def.resizable) {
    // A window the user cannot resize takes its size from its request.
    gtk_widget_set_size_request(win, static_cast<int>(std::lround(def.size.width)),
                                static_cast<int>(std::lround(def.size.height)));
  }
  gtk_window_set_resizable(gw, def.resizable);
  if (def.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(def.min_size->width));
    hints.min_height = static_cast<int>(std::lround(def.min_size->height));
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gw, def.decorations);
  gtk_window_set_keep_above(gw, def.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, def.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, def.skip_taskbar);
  if (def.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  gtk_widget_show(GTK_WIDGET(view));
  if (def.draws_while_hidden) {
    // The view counts as shown in an off-screen window, so the web process paints every
    // change of the page as it happens; showing moves the view, already painted, over.
    w->offscreen = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(w->offscreen), static_cast<int>(std::lround(def.size.width)),
                                static_cast<int>(std::lround(def.size.height)));
    gtk_container_add(GTK_CONTAINER(w->offscreen), GTK_WIDGET(view));
    gtk_widget_show(w->offscreen);
  } else {
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  }
  g_signal_connect(win, "delete-event", G_CALLBACK(&GtkShell::on_delete), w.get());
  // However the window comes up (shown, presented), its page hears what it missed.
  g_signal_connect(win, "show", G_CALLBACK(+[](GtkWidget*, gpointer win) {
                     auto* w = static_cast<Window*>(win);
                     w->shell->window_shown(*w);
                   }),
                   w.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(&GtkShell::on_focus), w.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(&GtkShell::on_focus), w.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), w.get());
  gtk_widget_realize(win);
  ++pages_loading_;

  std::string uri = std::string(kPageOrigin) + def.page;
  webkit_web_view_load_uri(w->view, uri.c_str());
  return std::unique_ptr<ShellWindow>(std::move(w));
}

// Once every page has loaded the instance mostly waits: the heap start-up freed in this
// process goes back to the system then, instead of staying with the allocator for good.
void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer win) {
  auto* w = static_cast<Window*>(win);
  GtkShell* shell = w->shell;
  if (event == WEBKIT_LOAD_COMMITTED) shell->page_loading(*w);
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (shell->pages_loading_ == 0 || --shell->pages_loading_ > 0) return;
  g_timeout_add_seconds(
      1,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void GtkShell::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer win) {
  auto* w = static_cast<Window*>(win);
  w->shell->page_process_gone(*w);
}

void GtkShell::native_reload(ShellWindow& w) {
  std::string uri = std::string(kPageOrigin) + w.def.page;
  webkit_web_view_load_uri(gtk(w).view, uri.c_str());
}

void GtkShell::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer win) {
  auto* w = static_cast<Window*>(win);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string message = text ? text : "";
  g_free(text);
  w->shell->page_message(*w, message, is_embedded_page(webkit_web_view_get_uri(w->view)));
}

void GtkShell::native_post_to_page(ShellWindow& w, const std::string& message_json) {
  WebKitWebView* view = gtk(w).view;
  // Only the embedded page has the bridge that reads the message.
  if (!is_embedded_page(webkit_web_view_get_uri(view))) return;
  std::string script = "window.__LINKWARD__&&window.__LINKWARD__.__receive(" + message_json + ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::native_after(int ms, std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        run_posted(data);
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::load_app_icon() {
  const EmbeddedFile* png = find_embedded_file("/icon.png");
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->begin),
                                    png->end - png->begin, nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* full = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (full) {
    app_icon_ = gdk_pixbuf_scale_simple(full, 128, 128, GDK_INTERP_BILINEAR);
    gtk_window_set_default_icon(app_icon_);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// The page lays out and draws off the screen at the size it will be shown at, so that
// moving the view into its window changes nothing of what it drew. An off-screen window
// takes its size from its default size, and only when its size is checked: now, so that
// the page hears of the new size before anything else that follows. True when the size
// changed.
bool resize_offscreen(Window& w, int width, int height) {
  int old_width = 0, old_height = 0;
  gtk_window_get_default_size(GTK_WINDOW(w.offscreen), &old_width, &old_height);
  if (width == old_width && height == old_height) return false;
  gtk_window_set_default_size(GTK_WINDOW(w.offscreen), width, height);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_check_resize(GTK_CONTAINER(w.offscreen));
  G_GNUC_END_IGNORE_DEPRECATIONS
  return true;
}

// Moves the view of a window that draws while hidden into the given window, if it is
// not there yet; true when it moved.
bool move_view(Window& w, GtkWidget* into) {
  GtkWidget* view = GTK_WIDGET(w.view);
  GtkWidget* from = gtk_widget_get_parent(view);
  if (!w.offscreen || from == into) return false;
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(from), view);
  gtk_container_add(GTK_CONTAINER(into), view);
  g_object_unref(view);
  return true;
}

void GtkShell::native_show(ShellWindow& sw) {
  Window& w = gtk(sw);
  if (move_view(w, w.widget)) gtk_window_set_focus(GTK_WINDOW(w.widget), GTK_WIDGET(w.view));
  gtk_widget_show(w.widget);
}

void GtkShell::native_hide(ShellWindow& sw) {
  Window& w = gtk(sw);
  gtk_widget_hide(w.widget);
  if (w.offscreen) move_view(w, w.offscreen);
}

void GtkShell::native_focus(ShellWindow& w) {
  // A fresh server time lets the window take the focus past focus-stealing prevention.
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdk = gtk_widget_get_window(gtk(w).widget);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(GTK_WINDOW(gtk(w).widget), time);
}

Status GtkShell::native_center(ShellWindow& sw) {
  Window& w = gtk(sw);
  GtkWindow* gw = GTK_WINDOW(w.widget);
  GdkDisplay* display = gtk_widget_get_display(w.widget);
  GdkWindow* gdk = gtk_widget_get_window(w.widget);
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return Error{"No monitor to centre on"};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(gw, &width, &height);
  gtk_window_move(gw, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

double GtkShell::scale_of(Window& w) const {
  return static_cast<double>(gtk_widget_get_scale_factor(w.widget));
}

Status GtkShell::native_set_size(ShellWindow& sw, Size size, PixelUnit unit) {
  Window& w = gtk(sw);
  double s = unit == PixelUnit::physical ? scale_of(w) : 1.0;
  int width = static_cast<int>(std::lround(size.width / s));
  int height = static_cast<int>(std::lround(size.height / s));
  if (width <= 0 || height <= 0) return Error{"A window needs a positive size"};
  if (!w.def.resizable) gtk_widget_set_size_request(w.widget, width, height);
  gtk_window_resize(GTK_WINDOW(w.widget), width, height);
  if (w.offscreen && resize_offscreen(w, width, height)) page_resized(w);
  return {};
}

Status GtkShell::native_set_position(ShellWindow& sw, Point top_left, PixelUnit unit) {
  Window& w = gtk(sw);
  double s = unit == PixelUnit::physical ? scale_of(w) : 1.0;
  gtk_window_move(GTK_WINDOW(w.widget), static_cast<int>(std::lround(top_left.x / s)),
                  static_cast<int>(std::lround(top_left.y / s)));
  return {};
}

Status GtkShell::close(const std::string& label) {
  return request(label, [](ShellWindow& w) -> Status {
    // The same path as the title bar's close button: the delete event, which may be
    // prevented, and which never destroys the window.
    gtk_window_close(GTK_WINDOW(gtk(w).widget));
    return {};
  });
}

Result<Rect> GtkShell::window_rect(const std::string& label) {
  return query<Rect>([this, label]() -> Result<Rect> {
    Window* w = find_window(label);
    if (!w) return Error{"No window labelled " + label};
    double s = scale_of(*w);
    int x = 0, y = 0, width = 0, height = 0;
    GdkWindow* gdk = gtk_widget_get_window(w->widget);
    if (gdk && gtk_widget_get_mapped(w->widget)) {
      gdk_window_get_origin(gdk, &x, &y);
      width = gdk_window_get_width(gdk);
      height = gdk_window_get_height(gdk);
    } else {
      gtk_window_get_position(GTK_WINDOW(w->widget), &x, &y);
      gtk_window_get_size(GTK_WINDOW(w->widget), &width, &height);
    }
    return Rect{static_cast<std::int32_t>(x * s), static_cast<std::int32_t>(y * s),
                static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
  });
}

// X11 scales every monitor alike, so the first monitor's factor is the display's.
double display_scale(GdkDisplay* display) {
  GdkMonitor* m = gdk_display_get_monitor(display, 0);
  return m ? static_cast<double>(gdk_monitor_get_scale_factor(m)) : 1.0;
}

Monitor to_monitor(GdkMonitor* m) {
  int s = gdk_monitor_get_scale_factor(m);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(m, &geometry);
  gdk_monitor_get_workarea(m, &work);
  auto physical = [s](const GdkRectangle& r) {
    return Rect{r.x * s, r.y * s, static_cast<std::uint32_t>(r.width * s),
                static_cast<std::uint32_t>(r.height * s)};
  };
  return Monitor{physical(geometry), physical(work), static_cast<double>(s)};
}

Result<Point> GtkShell::native_cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Error{"No display"};
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return Error{"No pointer"};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  double s = display_scale(display);
  return Point{x * s, y * s};
}

Result<std::vector<Monitor>> GtkShell::native_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Error{"No display"};
  // X servers without a designated primary output count their first one as primary.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary) primary = gdk_display_get_monitor(display, 0);
  std::vector<Monitor> out;
  if (primary) out.push_back(to_monitor(primary));
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m != primary) out.push_back(to_monitor(m));
  }
  return out;
}

void GtkShell::native_start_drag(ShellWindow& sw) {
  Window& w = gtk(sw);
  GdkDisplay* display = gtk_widget_get_display(w.widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return;
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(w.widget));
  int x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position(root, pointer, &x, &y, &mask);
  // The move follows the pointer only while the button that started it stays down.
  if (!(mask & GDK_BUTTON1_MASK)) return;
  gtk_window_begin_move_drag(GTK_WINDOW(w.widget), 1, x, y, GDK_CURRENT_TIME);
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer win) {
  auto* w = static_cast<Window*>(win);
  w->shell->close_requested(*w);
  return TRUE;
}

gboolean GtkShell::on_focus(GtkWidget*, GdkEventFocus* focus, gpointer win) {
  auto* w = static_cast<Window*>(win);
  w->shell->focus_changed(*w, focus->in != 0);
  return FALSE;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// GtkStatusIcon rather than an AppIndicator: an indicator reports no clicks and opens
// its menu on any button, while the tray has to tell a left click (show the window)
// from a right one (the menu).
Status GtkShell::native_create_tray(TrayDef def) {
  auto tray = std::make_unique<Tray>();
  tray->shell = this;
  tray->def = std::move(def);
  tray->icon = app_icon_ && tray->def.use_app_icon ? gtk_status_icon_new_from_pixbuf(app_icon_)
                                                   : gtk_status_icon_new();
  if (!tray->icon) return Error{"Could not create the tray icon"};
  gtk_status_icon_set_name(tray->icon, tray->def.id.c_str());
  gtk_status_icon_set_title(tray->icon, app().name.c_str());
  gtk_status_icon_set_tooltip_text(tray->icon, tray->def.tooltip.c_str());

  tray->menu = gtk_menu_new();
  g_object_ref_sink(G_OBJECT(tray->menu));
  for (const MenuItem& item : tray->def.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    g_object_set_data_full(G_OBJECT(entry), "lw-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer t) {
                       auto* tray = static_cast<Tray*>(t);
                       auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "lw-id"));
                       if (tray->def.on_menu) tray->def.on_menu(*tray->shell, id);
                     }),
                     tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), entry);
    gtk_widget_show(entry);
  }

  auto on_button = +[](GtkStatusIcon*, GdkEventButton* e, gpointer t) -> gboolean {
    auto* tray = static_cast<Tray*>(t);
    TrayEvent event;
    event.id = tray->def.id;
    event.kind = e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS ? TrayEventKind::double_click
                                                                              : TrayEventKind::click;
    event.button = e->button == 1   ? MouseButton::left
                   : e->button == 3 ? MouseButton::right
                                    : MouseButton::middle;
    event.state = e->type == GDK_BUTTON_RELEASE ? ButtonState::up : ButtonState::down;
    double s = display_scale(gdk_display_get_default());
    event.position = Point{e->x_root * s, e->y_root * s};
    if (tray->def.on_event) tray->def.on_event(*tray->shell, event);
    return FALSE;
  };
  g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(on_button), tray.get());
  g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(on_button), tray.get());
  g_signal_connect(tray->icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer t) {
                     auto* tray = static_cast<Tray*>(t);
                     if (!tray->def.menu.empty()) gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), nullptr);
                   }),
                   tray.get());
  gtk_status_icon_set_visible(tray->icon, TRUE);
  tray_ = std::move(tray);
  return {};
}

G_GNUC_END_IGNORE_DEPRECATIONS

void GtkShell::run_script(const std::string& label, const std::string& script,
                          std::function<void(Result<std::string>)> done) {
  Window* w = find_window(label);
  if (!w) {
    done(Error{"No window labelled " + label});
    return;
  }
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
          std::string text = error ? error->message : "script failed";
          if (error) g_error_free(error);
          (*done)(Error{text});
          return;
        }
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string out = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(out);
      },
      heap);
}

void GtkShell::snapshot(const std::string& label, const std::string& png_path,
                        std::function<void(Status)> done) {
  Window* w = find_window(label);
  if (!w) {
    done(Error{"No window labelled " + label});
    return;
  }
  struct Job {
    std::string path;
    std::function<void(Status)> done;
  };
  auto* job = new Job{png_path, std::move(done)};
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string text = error ? error->message : "snapshot failed";
          if (error) g_error_free(error);
          job->done(Error{text});
          return;
        }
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

}  // namespace
}  // namespace lw

extern "C" __attribute__((visibility("default"))) lw::Shell* lw_shell_create() { return new lw::GtkShell(); }

extern "C" __attribute__((visibility("default"))) lw::ShellProbe* lw_shell_probe(lw::Shell* shell) {
  return dynamic_cast<lw::GtkShell*>(shell);
}
