// The view: the widget the launcher puts in its window and the application puts its root in.
//
// The window must not appear before the application has something to show: an empty window
// would stand on screen for as long as the application library loads and builds its root. So
// the window stays unmapped until the first root arrives. The root then goes straight into the
// view and the view shows its window, which styles and lays the root out before the map; the
// window's first paint, once the server has mapped it, is the root's. After that frame
// "first-frame" is emitted (the launcher's show then finds the window shown).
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
  // The first root's frame: shown with it, then watched until it has been painted.
  GtkWidget* firstRoot;
  gboolean rootPainted;
  gulong drawHandler;
  GdkFrameClock* clock;
};

enum { SIGNAL_FIRST_FRAME, SIGNAL_COUNT };

// The signal follows as soon as the frame that painted the root has ended, ahead of the
// default-priority work the application queued meanwhile (its start-up duties, log files,
// keyring calls).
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
  if (self->drawHandler && self->firstRoot) g_signal_handler_disconnect(self->firstRoot, self->drawHandler);
  self->drawHandler = 0;
  g_clear_object(&self->firstRoot);
  if (self->clock) {
    g_signal_handlers_disconnect_by_data(self->clock, self);
    g_clear_object(&self->clock);
  }
  self->rootPainted = FALSE;
  if (self->finishSource) g_source_remove(self->finishSource);
  self->finishSource = 0;
}

static void emit_first_frame(QvEngineView* self) {
  if (self->firstFrame) return;
  self->firstFrame = TRUE;
  g_signal_emit(self, signals[SIGNAL_FIRST_FRAME], 0);
}

static void put_root(QvEngineView* self, GtkWidget* root) {
  GtkWidget* old = gtk_bin_get_child(GTK_BIN(self));
  if (old == root) return;
  if (old) gtk_container_remove(GTK_CONTAINER(self), old);
  if (root) {
    gtk_widget_show(root);
    gtk_container_add(GTK_CONTAINER(self), root);
  }
}

static gboolean finish_first_frame(gpointer data) {
  auto* self = QV_ENGINE_VIEW(data);
  self->finishSource = 0;
  stop_watching_frame(self);
  emit_first_frame(self);
  return G_SOURCE_REMOVE;
}

static void schedule_finish(QvEngineView* self) {
  if (!self->finishSource) self->finishSource = g_idle_add_full(kFinishPriority, finish_first_frame, self, nullptr);
}

static void after_paint_cb(GdkFrameClock*, gpointer data) {
  auto* self = QV_ENGINE_VIEW(data);
  if (self->rootPainted) schedule_finish(self);
}

static gboolean root_draw_cb(GtkWidget*, cairo_t*, gpointer data) {
  auto* self = QV_ENGINE_VIEW(data);
  if (self->rootPainted) return FALSE;
  self->rootPainted = TRUE;
  // Without a frame clock the draw itself ends the frame.
  if (!self->clock) schedule_finish(self);
  return FALSE;
}

// Watches the frame clock for the end of the frame that paints the first root: needs the view
// realized, so the view's realize calls it again for a root given before.
static void watch_first_frame(QvEngineView* self) {
  if (!self->firstRoot || self->clock || !gtk_widget_get_realized(GTK_WIDGET(self))) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(self));
  if (!clock) return;
  self->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
  g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint_cb), self);
}

void qv_engine_view_set_root(QvEngineView* self, GtkWidget* root) {
  g_return_if_fail(QV_IS_ENGINE_VIEW(self));
  if (self->firstFrame) {
    put_root(self, root);
    return;
  }
  if (root) g_object_ref_sink(root);  // held across taking out a previous root that may be it
  stop_watching_frame(self);
  put_root(self, root);
  if (!root) return;
  self->firstRoot = root;  // the reference taken above
  self->drawHandler = g_signal_connect_after(root, "draw", G_CALLBACK(root_draw_cb), self);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(self));
  if (GTK_IS_WINDOW(top) && !gtk_widget_get_visible(top)) gtk_widget_show(top);
  watch_first_frame(self);
}

gboolean qv_engine_view_has_first_frame(QvEngineView* self) {
  g_return_val_if_fail(QV_IS_ENGINE_VIEW(self), FALSE);
  return self->firstFrame;
}

static gboolean start_application(gpointer data) {
  auto* self = QV_ENGINE_VIEW(data);
  self->startSource = 0;
  if (!qv::engine::runApplication(self->engine) && !self->firstRoot) {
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
  watch_first_frame(self);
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
  stop_watching_frame(self);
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
