#include "launcher/my_application.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <vector>

#include "engine/host_api.h"
#include "launcher/clipboard_channel.h"
#include "launcher/plugin_registrant.h"

struct _MyApplication {
  GtkApplication parent_instance;
  char** entry_arguments;
  QvMethodChannel* clipboard_channel;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

// The desktop starts the program again with a "quorvane" link when it hands one over; the
// second process passes the link, and nothing else of its command line, to the running one.
static constexpr const char* kOpenLinkAction = "open-link";

static gboolean is_app_link(const char* text) {
  if (text == nullptr) return FALSE;
  g_autofree char* scheme = g_uri_parse_scheme(text);
  return scheme != nullptr && g_ascii_strcasecmp(scheme, "quorvane") == 0;
}

// On the running instance: the link goes where the desktop's own "open" requests go, the
// engine's application links, which pass it to the application's link stream. It comes as
// bytes, not as a D-Bus string: a command line need not be UTF-8, and the application, not
// the bus, is the one to refuse a link that is not.
static void open_link_activated(GSimpleAction*, GVariant* parameter, gpointer data) {
  const gchar* link = g_variant_get_bytestring(parameter);
  if (!is_app_link(link)) return;
  g_autoptr(GFile) file = g_file_new_for_uri(link);
  GFile* files[] = {file, nullptr};
  g_signal_emit_by_name(G_APPLICATION(data), "open", files, 1, "");
}

// In a second process: hands the links among the arguments to the first one.
static void hand_over_links(GApplication* application, char** arguments) {
  for (char** argument = arguments; argument != nullptr && *argument != nullptr; ++argument) {
    if (!is_app_link(*argument)) continue;
    g_action_group_activate_action(G_ACTION_GROUP(application), kOpenLinkAction, g_variant_new_bytestring(*argument));
  }
}

// The window's icon goes to the X server as _NET_WM_ICON in the window's realize, before the
// map: at 256 pixels that is half a megabyte of property data, ~4 ms on the way to the first
// frame, against ~0.1 ms at 64. So the window is realized with a 64-pixel copy, and the
// file's own image joins it in an idle once the first frame is on screen. The build writes that
// copy beside the file (`qv_scale_icon`): decoding and scaling the file here took another ~1.5 ms.
static constexpr int kFirstIconSize = 64;
static constexpr const char* kFirstIconFile = "app_icon_64.png";
// The path of the file's image, kept on the window until its first frame is on screen.
static constexpr const char* kFullIconKey = "qv-full-icon";

#ifdef GDK_WINDOWING_X11
// One image as _NET_WM_ICON holds it: width, height, then each pixel as 0xAARRGGBB, not
// premultiplied, one item a long (Xlib hands 32-bit property items as longs).
static void append_net_wm_icon(std::vector<unsigned long>& items, GdkPixbuf* image) {
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const bool alpha = gdk_pixbuf_get_has_alpha(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  items.push_back(static_cast<unsigned long>(width));
  items.push_back(static_cast<unsigned long>(height));
  for (int y = 0; y < height; ++y) {
    const guchar* p = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += channels) {
      const unsigned long a = alpha ? p[3] : 0xff;
      items.push_back(a << 24 | static_cast<unsigned long>(p[0]) << 16 | static_cast<unsigned long>(p[1]) << 8 | p[2]);
    }
  }
}

// Puts `full` in front of the images GTK wrote for the window. Not through GTK's icon list:
// GTK keeps every image of that list for the window's life and draws one of them into the legacy
// icon pixmap through cairo's shared-memory images; with the 256-pixel image in the list that
// held ~0.7 MiB at idle for a picture the X server already has. GTK writes the property again
// only when its list changes or the window is realized anew, and then writes the 64-pixel copy
// alone.
static void put_net_wm_icon(GtkWindow* window, GdkPixbuf* full) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr || !GDK_IS_X11_WINDOW(surface)) return;
  std::vector<unsigned long> items;
  append_net_wm_icon(items, full);
  GList* icons = gtk_window_get_icon_list(window);
  for (GList* icon = icons; icon != nullptr; icon = icon->next) append_net_wm_icon(items, GDK_PIXBUF(icon->data));
  g_list_free(icons);
  GdkDisplay* display = gdk_window_get_display(surface);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // A request the server cannot take would end the connection: such an image stays out.
  long limit = XExtendedMaxRequestSize(xdisplay);
  if (limit == 0) limit = XMaxRequestSize(xdisplay);
  if (items.size() + 64 > static_cast<unsigned long>(limit)) return;
  gdk_x11_display_error_trap_push(display);
  XChangeProperty(xdisplay, GDK_WINDOW_XID(surface), gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ICON"),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const guchar*>(items.data()),
                  static_cast<int>(items.size()));
  gdk_x11_display_error_trap_pop_ignored(display);
}
#endif

static gboolean put_full_icon(gpointer data) {
  GtkWindow* window = GTK_WINDOW(data);
#ifdef GDK_WINDOWING_X11
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(window), kFullIconKey));
  if (path != nullptr && !gtk_widget_in_destruction(GTK_WIDGET(window))) {
    if (GdkPixbuf* full = gdk_pixbuf_new_from_file(path, nullptr)) {
      if (MAX(gdk_pixbuf_get_width(full), gdk_pixbuf_get_height(full)) > kFirstIconSize) put_net_wm_icon(window, full);
      g_object_unref(full);
    }
  }
#endif
  // Other displays take no icon images from a window: the file is not read there at all.
  g_object_set_data(G_OBJECT(window), kFullIconKey, nullptr);
  return G_SOURCE_REMOVE;
}

// `path` is the file's image, `first_path` the build's 64-pixel copy of it. Without the copy (a
// bundle put together by hand) the window takes the file itself, at the cost above.
static void set_window_icon(GtkWindow* window, const char* path, const char* first_path) {
  if (GdkPixbuf* first = gdk_pixbuf_new_from_file(first_path, nullptr)) {
    gtk_window_set_icon(window, first);
    g_object_unref(first);
    g_object_set_data_full(G_OBJECT(window), kFullIconKey, g_strdup(path), g_free);
  } else if (GdkPixbuf* image = gdk_pixbuf_new_from_file(path, nullptr)) {
    gtk_window_set_icon(window, image);
    g_object_unref(image);
  }
}

static void first_frame_cb(MyApplication*, QvEngineView* view) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  gtk_widget_show(window);
  if (g_object_get_data(G_OBJECT(window), kFullIconKey) != nullptr)
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, put_full_icon, g_object_ref(window), g_object_unref);
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);

  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
  if (windows != nullptr) {
    gtk_window_present(GTK_WINDOW(windows->data));
    return;
  }

  // Making the default font map starts fontconfig's load of its configuration (~8 ms) on a
  // thread of pango's own. Made here, that load runs beside the window's set-up and the
  // application's load; otherwise the application's first screen makes it and waits for it.
  pango_cairo_font_map_get_default();

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  gboolean use_header_bar = TRUE;
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
    if (g_strcmp0(wm_name, "GNOME Shell") != 0) {
      use_header_bar = FALSE;
    }
  }
#endif
  if (use_header_bar) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, "Quorvane");
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, "Quorvane");
  }

  gtk_window_set_default_size(window, 480, 900);
  gtk_window_set_icon_name(window, "com.quorvane.app");

  char exe_path[4096];
  ssize_t length = readlink("/proc/self/exe", exe_path, sizeof(exe_path) - 1);
  if (length > 0) {
    exe_path[length] = '\0';
    g_autofree gchar* exe_dir = g_path_get_dirname(exe_path);
    g_autofree gchar* icons = g_build_filename(exe_dir, "data", QV_ASSET_FOLDER, "assets", "icons", nullptr);
    g_autofree gchar* icon_path = g_build_filename(icons, "app_icon.png", nullptr);
    g_autofree gchar* first_icon_path = g_build_filename(icons, kFirstIconFile, nullptr);
    if (g_file_test(icon_path, G_FILE_TEST_EXISTS)) set_window_icon(window, icon_path, first_icon_path);
  }

  QvEngineProject* project = qv_engine_project_new();
  qv_engine_project_set_entry_point_arguments(project, self->entry_arguments);

  QvEngineView* view = qv_engine_view_new(project);
  GdkRGBA background_color;
  gdk_rgba_parse(&background_color, "#000000");
  qv_engine_view_set_background_color(view, &background_color);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  gtk_widget_realize(GTK_WIDGET(view));

  fl_register_plugins(QV_PLUGIN_REGISTRY(view));

  QvEngine* engine = qv_engine_view_get_engine(view);
  g_clear_object(&self->clipboard_channel);
  self->clipboard_channel = clipboard_channel_new(qv_engine_get_binary_messenger(engine));

  gtk_widget_grab_focus(GTK_WIDGET(view));
  g_object_unref(project);
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  g_strfreev(self->entry_arguments);
  // A process started with an empty argument vector has no program name to drop.
  self->entry_arguments = g_strdupv((*arguments)[0] != nullptr ? *arguments + 1 : *arguments);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;
  // In a second process the hand-over is the whole of the launch: it ends at once with
  // success, after its messages are on the bus (the run flushes them). The command line is
  // handled here in either process: passed on to GApplication's own handling, it would reach
  // a command-line handler this application does not have, which warns and ends with failure.
  if (g_application_get_is_remote(application)) {
    // This process runs no application: its signals end it as usual again.
    qv_engine_release_exit_signals();
    hand_over_links(application, self->entry_arguments);
  }
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->entry_arguments, g_strfreev);
  g_clear_object(&self->clipboard_channel);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) {
  static const GActionEntry actions[] = {{kOpenLinkAction, open_link_activated, "ay", nullptr, nullptr, {}}};
  g_action_map_add_action_entries(G_ACTION_MAP(self), actions, G_N_ELEMENTS(actions), self);
}

MyApplication* my_application_new() {
  g_set_prgname("com.quorvane.app");
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", "com.quorvane.app", "flags",
                                     G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
}
