#include "shell/gtk/gtk_shell.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "shell/assets.h"
#include "shell/guarded.h"

namespace lw {
namespace {

void run_posted(gpointer data) {
  guarded("finish work run on the main thread", *static_cast<std::function<void()>*>(data));
}

}  // namespace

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

GtkShell::~GtkShell() {
  for (const auto& w : windows()) {
    if (window_of(*w).widget) gtk_widget_destroy(window_of(*w).widget);
  }
  if (app_icon_) g_object_unref(app_icon_);
  if (context_) g_object_unref(context_);
}

Status GtkShell::native_open() {
  // The picker is placed at the cursor, which only X11 lets a program read and set.
  gdk_set_allowed_backends("x11,*");
  // What the program set for the toolkit and the engine to load with goes once they have
  // read it, before WebKit starts processes that would inherit it. These are the
  // environment's last entries, added before any thread ran: taking them out moves no
  // other entry and frees nothing, so a thread reading the environment meanwhile finds
  // every other variable where it was.
  const std::vector<std::string>& load_time = app().load_time_variables;
  bool display_opened = gtk_init_check(nullptr, nullptr);
  // The toolkit read this as it opened the display.
  if (std::find(load_time.begin(), load_time.end(), "GDK_GL") != load_time.end()) g_unsetenv("GDK_GL");
  if (display_opened) {
    g_set_prgname("linkward");
    g_set_application_name(app().name.c_str());
    load_app_icon();
    make_context();
  }
  // WebKit has opened its EGL display; the web process must open one of its own.
  for (const std::string& name : load_time) g_unsetenv(name.c_str());
  if (!display_opened) return Error{"Could not open the display"};
  return {};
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
  const EmbeddedFile* png = find_embedded_file(embedded_files(), "/icon.png");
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

namespace {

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

}  // namespace

void GtkShell::native_show(ShellWindow& sw) {
  Window& w = window_of(sw);
  if (move_view(w, w.widget)) gtk_window_set_focus(GTK_WINDOW(w.widget), GTK_WIDGET(w.view));
  gtk_widget_show(w.widget);
}

void GtkShell::native_hide(ShellWindow& sw) {
  Window& w = window_of(sw);
  gtk_widget_hide(w.widget);
  if (w.offscreen) move_view(w, w.offscreen);
}

void GtkShell::native_focus(ShellWindow& w) {
  // A fresh server time lets the window take the focus past focus-stealing prevention.
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdk = gtk_widget_get_window(window_of(w).widget);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(GTK_WINDOW(window_of(w).widget), time);
}

GtkShell::GtkShell()
    : ShellCore(PageOrigin(kWebKitPageOrigin), webkit_channel(), PixelUnit::kLogical,
                WebEngine{"the WebKitGTK web engine", "your system's packages", false}) {}

double GtkShell::native_scale(ShellWindow& w) {
  return static_cast<double>(gtk_widget_get_scale_factor(window_of(w).widget));
}

Status GtkShell::native_set_size(ShellWindow& sw, int width, int height) {
  Window& w = window_of(sw);
  if (!w.def.resizable) gtk_widget_set_size_request(w.widget, width, height);
  gtk_window_resize(GTK_WINDOW(w.widget), width, height);
  if (w.offscreen && resize_offscreen(w, width, height)) on_page_resized(w);
  return {};
}

Status GtkShell::native_set_position(ShellWindow& w, int x, int y) {
  gtk_window_move(GTK_WINDOW(window_of(w).widget), x, y);
  return {};
}

// Where the window manager put the frame, or where the window asked to be before it is
// mapped (or without a window manager, when it has no frame).
Result<Rect> GtkShell::native_frame_rect(ShellWindow& sw) {
  Window& w = window_of(sw);
  double s = native_scale(w);
  GdkWindow* gdk = gtk_widget_get_window(w.widget);
  GdkRectangle r{};
  if (gdk && gtk_widget_get_mapped(w.widget)) {
    gdk_window_get_frame_extents(gdk, &r);
  } else {
    gtk_window_get_position(GTK_WINDOW(w.widget), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(w.widget), &r.width, &r.height);
  }
  return Rect{static_cast<std::int32_t>(r.x * s), static_cast<std::int32_t>(r.y * s),
              static_cast<std::uint32_t>(r.width * s), static_cast<std::uint32_t>(r.height * s)};
}

// X11 scales every monitor alike, so the first monitor's factor is the display's.
double display_scale(GdkDisplay* display) {
  GdkMonitor* m = gdk_display_get_monitor(display, 0);
  return m ? static_cast<double>(gdk_monitor_get_scale_factor(m)) : 1.0;
}

namespace {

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

}  // namespace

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
  Window& w = window_of(sw);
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

gboolean GtkShell::delete_event(GtkWidget*, GdkEvent*, gpointer win) {
  auto* w = static_cast<Window*>(win);
  guarded("handle a window's close", [w] { w->shell->on_close_requested(*w); });
  return TRUE;
}

gboolean GtkShell::focus_event(GtkWidget*, GdkEventFocus* focus, gpointer win) {
  auto* w = static_cast<Window*>(win);
  guarded("handle a window's focus", [w, focus] { w->shell->on_focus_changed(*w, focus->in != 0); });
  return FALSE;
}

Result<std::unique_ptr<ShellWindow>> GtkShell::native_make_window(const WindowDef& def,
                                                                  const std::string& script) {
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->def = def;
  w->view = make_view(script);
  attach_messages(*w);
  attach_navigation(*w);
  attach_process_failed(*w);
  make_window_widget(*w);
  place_view(*w);
  attach_window_events(*w);
  attach_loading(*w);
  gtk_widget_realize(w->widget);
  ++pages_loading_;
  load_page(*w);
  return std::unique_ptr<ShellWindow>(std::move(w));
}

void GtkShell::make_window_widget(Window& w) {
  const WindowDef& def = w.def;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w.widget = win;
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
}

void GtkShell::place_view(Window& w) {
  GtkWidget* view = GTK_WIDGET(w.view);
  gtk_widget_show(view);
  if (!w.def.draws_while_hidden) {
    gtk_container_add(GTK_CONTAINER(w.widget), view);
    return;
  }
  // The view counts as shown in an off-screen window, so the web process paints every
  // change of the page as it happens; showing moves the view, already painted, over.
  w.offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(w.offscreen), static_cast<int>(std::lround(w.def.size.width)),
                              static_cast<int>(std::lround(w.def.size.height)));
  gtk_container_add(GTK_CONTAINER(w.offscreen), view);
  gtk_widget_show(w.offscreen);
}

void GtkShell::attach_window_events(Window& w) {
  g_signal_connect(w.widget, "delete-event", G_CALLBACK(&GtkShell::delete_event), &w);
  // However the window comes up (shown, presented), its page hears what it missed.
  g_signal_connect(w.widget, "show", G_CALLBACK(+[](GtkWidget*, gpointer win) {
                     auto* w = static_cast<Window*>(win);
                     guarded("handle a window's show", [w] { w->shell->on_window_shown(*w); });
                   }),
                   &w);
  g_signal_connect(w.widget, "focus-in-event", G_CALLBACK(&GtkShell::focus_event), &w);
  g_signal_connect(w.widget, "focus-out-event", G_CALLBACK(&GtkShell::focus_event), &w);
}

}  // namespace lw

LW_SHELL_MODULE(lw::GtkShell)
