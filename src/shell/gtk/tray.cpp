#include "shell/gtk/gtk_shell.h"
#include "shell/guarded.h"

namespace lw {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// GtkStatusIcon rather than an AppIndicator: an indicator reports no clicks and opens
// its menu on any button, while the tray has to tell a left click (show the window)
// from a right one (the menu).
Status GtkShell::native_create_tray(TrayDef def) {
  auto tray = std::make_unique<Tray>();
  tray->shell = this;
  tray->def = std::move(def);
  // Made whole and shown at once. The icon's window is made and handed to a tray host as
  // the icon is made; hiding it, or naming it (which makes its window anew), and showing it
  // again leaves the host's map of the window to thaw updates that were never frozen: a
  // Gdk-CRITICAL on every start while a tray host runs. So it keeps the toolkit's default
  // name.
  GdkPixbuf* image = tray->def.use_app_icon ? app_icon_ : nullptr;
  tray->icon =
      GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "pixbuf", image, "title", app().name.c_str(),
                                   "tooltip-text", tray->def.tooltip.c_str(), nullptr));
  if (!tray->icon) return Error{"Could not create the tray icon"};

  tray->menu = gtk_menu_new();
  g_object_ref_sink(G_OBJECT(tray->menu));
  for (const MenuItem& item : tray->def.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    g_object_set_data_full(G_OBJECT(entry), "lw-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer t) {
                       auto* tray = static_cast<Tray*>(t);
                       auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "lw-id"));
                       if (tray->def.on_menu) {
                         guarded("handle the tray menu's choice",
                                 [&] { tray->def.on_menu(*tray->shell, id); });
                       }
                     }),
                     tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), entry);
    gtk_widget_show(entry);
  }

  auto on_button = +[](GtkStatusIcon*, GdkEventButton* e, gpointer t) -> gboolean {
    auto* tray = static_cast<Tray*>(t);
    TrayEvent event;
    event.id = tray->def.id;
    event.kind = e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS ? TrayEventKind::kDoubleClick
                                                                              : TrayEventKind::kClick;
    event.button = e->button == 1   ? MouseButton::kLeft
                   : e->button == 3 ? MouseButton::kRight
                                    : MouseButton::kMiddle;
    event.state = e->type == GDK_BUTTON_RELEASE ? ButtonState::kUp : ButtonState::kDown;
    double s = display_scale(gdk_display_get_default());
    event.position = Point{e->x_root * s, e->y_root * s};
    if (tray->def.on_event)
      guarded("handle a click on the tray icon", [&] { tray->def.on_event(*tray->shell, event); });
    return FALSE;
  };
  g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(on_button), tray.get());
  g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(on_button), tray.get());
  g_signal_connect(tray->icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer t) {
                     auto* tray = static_cast<Tray*>(t);
                     if (!tray->def.menu.empty()) gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), nullptr);
                   }),
                   tray.get());
  tray_ = std::move(tray);
  return {};
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace lw
