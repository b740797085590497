#pragma once
// The engine as the launcher embeds it: a project holding the entry arguments, the view that
// hosts the application's widgets, the running engine with its messenger, the plug-in registry
// and method channels in the GObject style of the launcher.

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>

G_BEGIN_DECLS

// ---- exit signals ------------------------------------------------------------------------------
// The program's first line: SIGTERM, SIGINT and SIGHUP are held until the application takes
// them over (engine/exit_signals.h), so that an early one still quits through the application.
void qv_engine_hold_exit_signals(void);
// This process will run no application (it handed its arguments to the running one): the
// default actions again, and a held signal is delivered now.
void qv_engine_release_exit_signals(void);

// ---- project -------------------------------------------------------------------------------
#define QV_TYPE_ENGINE_PROJECT (qv_engine_project_get_type())
G_DECLARE_FINAL_TYPE(QvEngineProject, qv_engine_project, QV, ENGINE_PROJECT, GObject)

QvEngineProject* qv_engine_project_new(void);
// Copies the null-terminated vector; nullptr sets none.
void qv_engine_project_set_entry_point_arguments(QvEngineProject* project, char** arguments);
// Owned by the project.
char** qv_engine_project_get_entry_point_arguments(QvEngineProject* project);
// The folder with the application library and data beside it: by default the directory of the
// running executable.
const char* qv_engine_project_get_bundle_dir(QvEngineProject* project);
void qv_engine_project_set_bundle_dir(QvEngineProject* project, const char* dir);

// ---- binary messenger (host side) ----------------------------------------------------------
#define QV_TYPE_BINARY_MESSENGER (qv_binary_messenger_get_type())
G_DECLARE_FINAL_TYPE(QvBinaryMessenger, qv_binary_messenger, QV, BINARY_MESSENGER, GObject)

// ---- engine ---------------------------------------------------------------------------------
#define QV_TYPE_ENGINE (qv_engine_get_type())
G_DECLARE_FINAL_TYPE(QvEngine, qv_engine, QV, ENGINE, GObject)

// Borrowed; lives as long as the engine.
QvBinaryMessenger* qv_engine_get_binary_messenger(QvEngine* engine);

// ---- plug-in registry ------------------------------------------------------------------------
#define QV_TYPE_PLUGIN_REGISTRAR (qv_plugin_registrar_get_type())
G_DECLARE_FINAL_TYPE(QvPluginRegistrar, qv_plugin_registrar, QV, PLUGIN_REGISTRAR, GObject)

QvBinaryMessenger* qv_plugin_registrar_get_messenger(QvPluginRegistrar* registrar);
GtkWidget* qv_plugin_registrar_get_view(QvPluginRegistrar* registrar);

#define QV_TYPE_PLUGIN_REGISTRY (qv_plugin_registry_get_type())
G_DECLARE_INTERFACE(QvPluginRegistry, qv_plugin_registry, QV, PLUGIN_REGISTRY, GObject)

struct _QvPluginRegistryInterface {
  GTypeInterface parent;
  QvPluginRegistrar* (*get_registrar_for_plugin)(QvPluginRegistry* registry, const gchar* name);
};

// A new reference; the caller releases it after registering.
QvPluginRegistrar* qv_plugin_registry_get_registrar_for_plugin(QvPluginRegistry* registry, const gchar* name);

// ---- view --------------------------------------------------------------------------------------
// A GtkBin that implements QvPluginRegistry. Its top-level window stays unmapped until the first
// root arrives; the view then shows the window itself, in the frame that paints that root. Signal
// "first-frame" (no arguments) is emitted once, after that frame; without an application it comes
// with no root, and the window is the embedder's to show.
#define QV_TYPE_ENGINE_VIEW (qv_engine_view_get_type())
G_DECLARE_FINAL_TYPE(QvEngineView, qv_engine_view, QV, ENGINE_VIEW, GtkBin)

QvEngineView* qv_engine_view_new(QvEngineProject* project);
QvEngine* qv_engine_view_get_engine(QvEngineView* view);
void qv_engine_view_set_background_color(QvEngineView* view, const GdkRGBA* color);
// The application's root widget; replaces the previous one.
void qv_engine_view_set_root(QvEngineView* view, GtkWidget* root);
gboolean qv_engine_view_has_first_frame(QvEngineView* view);

// ---- values ------------------------------------------------------------------------------------
typedef struct _QvValue QvValue;
QvValue* qv_value_new_null(void);
QvValue* qv_value_new_bool(gboolean value);
QvValue* qv_value_new_int(int64_t value);
QvValue* qv_value_new_string(const gchar* value);
QvValue* qv_value_new_uint8_list(const uint8_t* data, size_t length);
QvValue* qv_value_ref(QvValue* value);
void qv_value_unref(QvValue* value);
G_DEFINE_AUTOPTR_CLEANUP_FUNC(QvValue, qv_value_unref)

// ---- method channels ---------------------------------------------------------------------------
#define QV_TYPE_STANDARD_METHOD_CODEC (qv_standard_method_codec_get_type())
G_DECLARE_FINAL_TYPE(QvStandardMethodCodec, qv_standard_method_codec, QV, STANDARD_METHOD_CODEC, GObject)
QvStandardMethodCodec* qv_standard_method_codec_new(void);

#define QV_TYPE_METHOD_CALL (qv_method_call_get_type())
G_DECLARE_FINAL_TYPE(QvMethodCall, qv_method_call, QV, METHOD_CALL, GObject)

const gchar* qv_method_call_get_name(QvMethodCall* call);
// Borrowed.
QvValue* qv_method_call_get_args(QvMethodCall* call);
// Each answers once; a second answer fails with G_IO_ERROR_FAILED. details may be nullptr.
gboolean qv_method_call_respond_success(QvMethodCall* call, QvValue* result, GError** error);
gboolean qv_method_call_respond_error(QvMethodCall* call, const gchar* code, const gchar* message,
                                      QvValue* details, GError** error);
gboolean qv_method_call_respond_not_implemented(QvMethodCall* call, GError** error);

#define QV_TYPE_METHOD_CHANNEL (qv_method_channel_get_type())
G_DECLARE_FINAL_TYPE(QvMethodChannel, qv_method_channel, QV, METHOD_CHANNEL, GObject)

typedef void (*QvMethodChannelMethodCallHandler)(QvMethodChannel* channel, QvMethodCall* call, gpointer user_data);

QvMethodChannel* qv_method_channel_new(QvBinaryMessenger* messenger, const gchar* name,
                                       QvStandardMethodCodec* codec);
void qv_method_channel_set_method_call_handler(QvMethodChannel* channel, QvMethodChannelMethodCallHandler handler,
                                               gpointer user_data, GDestroyNotify destroy_notify);

G_END_DECLS
