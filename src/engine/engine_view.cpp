// The view: the widget the launcher puts in its window and the application puts its root in.
//
// The window must not appear before the application has painted, yet GTK paints only mapped
// widgets. So the first root is laid out and painted in an offscreen window of the same size;
// after the frame in which it was painted, it moves into the view and "first-frame" is emitted,
// which is when the launcher shows the window.
#include "engine/engine_internal.h"
#include "engine/plugins.h"

struct _QvEngineView {
  GtkBin parent;
  QvEngine* engine;
  std::int64_t windowId;
  GdkRGBA background;
  gboolean firstFrame;
  gboolean started;
  guint startSource;
  guint finishSource;
  // Staging of the first root.
  GtkWidget* staging;
  GtkWidget* pendingRoot;
  gboolean rootPainted;
  gulong drawHandler;
  GdkFrameClock* clock;
  gulong afterPaintHandler;
};

enum { SIGNAL_FIRST_FRAME, SIGNAL_COUNT };

// Moving the painted root into the window runs as soon as the frame that painted it has ended.
constexpr gint kFinishPriority = G_PRIORITY_HIGH;
static guint signals[SIGNAL_COUNT];

static void qv_engine_view_registry_init(QvPluginRegistryInterface* iface);

G_DEFINE_TYPE_WITH_CODE(QvEngineView, qv_engine_view, GTK_TYPE_BIN,
                        G_IMPLEMENT_INTERFACE(QV_TYPE_PLUGIN_REGISTRY, qv_engine_view_registry_init))

static QvPluginRegistrar* get_registrar_for_plugin(QvPluginRegistry* registry, const gchar*) {
  auto* self = QV_ENGINE_VIEW(registry);
  return qv::engine::newPluginRegistrar(GTK_WIDGET(self), qv_engine_get_binary_messenger(self->engine));
}

static void qv_engine_view_registry_init(QvPluginRegistryInterface* iface) {
  iface->get_registrar_for_plugin = get_registrar_for_plugin;
}

static void stop_watching_frame(QvEngineView* self) {
  if (self->drawHandler && self->pendingRoot) g_signal_handler_disconnect(self->pendingRoot, self->drawHandler);
  self->drawHandler = 0;
  if (self->clock) {
    g_signal_handler_disconnect(self->clock, self->afterPaintHandler);
    g_clear_object(&self->clock);
  }
  self->afterPaintHandler = 0;
}

static void emit_first_frame(QvEngineView* self) {
  if (self->firstFrame) return;
  self->firstFrame = TRUE;
  g_signal_emit(self, signals[SIGNAL_FIRST_FRAME], 0);
}

static void drop_staging(QvEngineView* self) {
  stop_watching_frame(self);
  if (self->finishSource) g_source_remove(self->finishSource);
  self->finishSource = 0;
  // The root belongs to the application: taken out first, it is not destroyed with the window.
  if (self->staging && self->pendingRoot && gtk_widget_get_parent(self->pendingRoot) == self->staging) {
    gtk_container_remove(GTK_CONTAINER(self->staging), self->pendingRoot);
  }
  if (self->staging) gtk_widget_destroy(self->staging);
  self->staging = nullptr;
  g_clear_object(&self->pendingRoot);
  self->rootPainted = FALSE;
}

static void put_root(QvEngineView* self, GtkWidget* root) {
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(self))) gtk_container_remove(GTK_CONTAINER(self), old);
  if (root) {
    gtk_widget_show(root);
    gtk_container_add(GTK_CONTAINER(self), root);
  }
}

static gboolean finish_first_frame(gpointer data) {
  auto* self = QV_ENGINE_VIEW(data);
  self->finishSource = 0;
  GtkWidget* root = self->pendingRoot ? GTK_WIDGET(g_object_ref(self->pendingRoot)) : nullptr;
  drop_staging(self);
  put_root(self, root);
  if (root) g_object_unref(root);
  emit_first_frame(self);
  return G_SOURCE_REMOVE;
}

static void after_paint_cb(GdkFrameClock*, gpointer data) {
  auto* self = QV_ENGINE_VIEW(data);
  if (!self->rootPainted || self->finishSource) return;
  stop_watching_frame(self);
  // Not inside the paint cycle: moving the root unrealizes it. Ahead of the default-priority
  // work the application queued meanwhile (its start-up duties, log files, keyring calls): the
  // window waits for nothing but this.
  self->finishSource = g_idle_add_full(kFinishPriority, finish_first_frame, self, nullptr);
}

static gboolean root_draw_cb(GtkWidget*, cairo_t*, gpointer data) {
  auto* self = QV_ENGINE_VIEW(data);
  if (self->rootPainted) return FALSE;
  self->rootPainted = TRUE;
  if (!self->clock && !self->finishSource) {
    // Without a frame clock the draw itself ends the frame.
    self->finishSource = g_idle_add_full(kFinishPriority, finish_first_frame, self, nullptr);
  }
  return FALSE;
}

static void staging_realize_cb(GtkWidget* staging, gpointer data) {
  auto* self = QV_ENGINE_VIEW(data);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(staging);
  if (!clock || self->clock) return;
  self->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
  self->afterPaintHandler = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint_cb), self);
}

void qv_engine_view_set_root(QvEngineView* self, GtkWidget* root) {
  g_return_if_fail(QV_IS_ENGINE_VIEW(self));
  if (self->firstFrame) {
    put_root(self, root);
    return;
  }
  if (root) g_object_ref_sink(root);  // held across dropping a staging that may contain it
  drop_staging(self);
  if (!root) return;
  int width = 480, height = 900;
  if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(self)); GTK_IS_WINDOW(top)) {
    int w = -1, h = -1;
    gtk_window_get_default_size(GTK_WINDOW(top), &w, &h);
    if (w > 0) width = w;
    if (h > 0) height = h;
  }
  self->staging = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(self->staging), width, height);
  g_signal_connect(self->staging, "realize", G_CALLBACK(staging_realize_cb), self);
  self->pendingRoot = root;  // the reference taken above
  self->drawHandler = g_signal_connect_after(root, "draw", G_CALLBACK(root_draw_cb), self);
  gtk_widget_show(root);
  gtk_container_add(GTK_CONTAINER(self->staging), root);
  gtk_widget_show(self->staging);
}

gboolean qv_engine_view_has_first_frame(QvEngineView* self) {
  g_return_val_if_fail(QV_IS_ENGINE_VIEW(self), FALSE);
  return self->firstFrame;
}

static gboolean start_application(gpointer data) {
  auto* self = QV_ENGINE_VIEW(data);
  self->startSource = 0;
  if (!qv::engine::runApplication(self->engine) && !self->pendingRoot) {
    // Nothing will ever paint: let the window show with the bare background.
    emit_first_frame(self);
  }
  return G_SOURCE_REMOVE;
}

static void qv_engine_view_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(qv_engine_view_parent_class)->realize(widget);
  auto* self = QV_ENGINE_VIEW(widget);
  if (!self->started) {
    self->started = TRUE;
    // The entry runs from the main loop, after the launcher has registered its plug-ins and
    // channels, so the application's first calls find them.
    self->startSource = g_idle_add(start_application, self);
  }
}

static gboolean qv_engine_view_draw(GtkWidget* widget, cairo_t* cr) {
  auto* self = QV_ENGINE_VIEW(widget);
  gdk_cairo_set_source_rgba(cr, &self->background);
  cairo_paint(cr);
  return GTK_WIDGET_CLASS(qv_engine_view_parent_class)->draw(widget, cr);
}

static void qv_engine_view_dispose(GObject* object) {
  auto* self = QV_ENGINE_VIEW(object);
  if (self->startSource) g_source_remove(self->startSource);
  self->startSource = 0;
  drop_staging(self);
  if (self->engine) qv::engine::unregisterWindow(self->windowId);
  g_clear_object(&self->engine);
  G_OBJECT_CLASS(qv_engine_view_parent_class)->dispose(object);
}

static void qv_engine_view_class_init(QvEngineViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = qv_engine_view_dispose;
  GTK_WIDGET_CLASS(klass)->realize = qv_engine_view_realize;
  GTK_WIDGET_CLASS(klass)->draw = qv_engine_view_draw;
  signals[SIGNAL_FIRST_FRAME] =
      g_signal_new("first-frame", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 0);
}

static void qv_engine_view_init(QvEngineView* self) {
  self->background = GdkRGBA{0, 0, 0, 1};
  gtk_widget_set_hexpand(GTK_WIDGET(self), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(self), TRUE);
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
}

QvEngineView* qv::engine::newEngineViewForWindow(QvEngineProject* project, std::int64_t id) {
  g_return_val_if_fail(QV_IS_ENGINE_PROJECT(project), nullptr);
  auto* self = QV_ENGINE_VIEW(g_object_new(QV_TYPE_ENGINE_VIEW, nullptr));
  self->windowId = id;
  self->engine = qv::engine::newEngine(project, GTK_WIDGET(self), id);
  qv::engine::registerWindow(id, GTK_WIDGET(self));
  return self;
}

QvEngineView* qv_engine_view_new(QvEngineProject* project) {
  return qv::engine::newEngineViewForWindow(project, qv::engine::reserveWindowId());
}

QvEngine* qv_engine_view_get_engine(QvEngineView* self) {
  g_return_val_if_fail(QV_IS_ENGINE_VIEW(self), nullptr);
  return self->engine;
}

void qv_engine_view_set_background_color(QvEngineView* self, const GdkRGBA* color) {
  g_return_if_fail(QV_IS_ENGINE_VIEW(self) && color);
  self->background = *color;
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

void qv::engine::setRootWidget(AppHost& host, GtkWidget* root) {
  if (QV_IS_ENGINE_VIEW(host.view)) qv_engine_view_set_root(QV_ENGINE_VIEW(host.view), root);
}
