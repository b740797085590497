// Opening URLs with the desktop's default handler.
#include "engine/plugin_support.h"
#include "engine/plugins.h"

namespace qv::engine {
namespace {

// Keeps the caller's result until the asynchronous launch has finished; onLaunched takes ownership
// and frees it.
struct PendingLaunch {
  MethodResult result;
};

void onLaunched(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<PendingLaunch> pending(static_cast<PendingLaunch*>(data));
  GError* error = nullptr;
  // A failed launch is answered as false, not as a channel error, and the details in the GError
  // are dropped. Callers get an error only when the url argument is missing or not a string.
  const gboolean ok = g_app_info_launch_default_for_uri_finish(res, &error);
  g_clear_error(&error);
  pending->result.success(ChannelValue(ok != FALSE));
}

class UrlLauncherPlugin {
 public:
  UrlLauncherPlugin(QvPluginRegistrar* registrar, GtkWidget* view) : channel_(registrar, kUrlLauncherChannel) {
    viewRef_ = view;
    // Clears viewRef_ when the view goes away; launch then uses the default display instead.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&viewRef_));
    channel_.channel->setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      if (call.method != "launch") return result.notImplemented();
      const std::string* url = stringArgument(call.arguments, "url");
      if (!url) return result.error(kBadArguments, "launch needs {\"url\": string}");
      launch(*url, std::move(result));
    });
  }
  ~UrlLauncherPlugin() {
    // Without this GObject would write to the member after it was freed. A null pointer means the
    // view has already dropped the registration.
    if (viewRef_) g_object_remove_weak_pointer(G_OBJECT(viewRef_), reinterpret_cast<gpointer*>(&viewRef_));
  }

 private:
  void launch(const std::string& url, MethodResult result) {
    // Only a well-formed absolute URI is handed on; anything else would be read as a path.
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return result.success(ChannelValue(false));
    // The toolkit's show-URI call answers true before the launch is tried and drops its
    // failure; the asynchronous launch reports whether a handler really took the URI.
    GdkDisplay* display = viewRef_ ? gtk_widget_get_display(viewRef_) : gdk_display_get_default();
    // The context tells the launched application which display to open on. Without a display the
    // launch still goes ahead, with a null context.
    GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
    if (context) gdk_app_launch_context_set_timestamp(context, GDK_CURRENT_TIME);
    // The launch ends after this function returns, so the result moves to the heap and comes back
    // to onLaunched as its data pointer.
    g_app_info_launch_default_for_uri_async(url.c_str(), context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr,
                                            onLaunched, new PendingLaunch{std::move(result)});
    // The display returned the context with a reference that belongs to this function.
    if (context) g_object_unref(context);
  }

  PluginChannel channel_;
  GtkWidget* viewRef_ = nullptr;
};

}  // namespace
}  // namespace qv::engine

void qv_url_launcher_plugin_register_with_registrar(QvPluginRegistrar* registrar) {
  GtkWidget* view = qv_plugin_registrar_get_view(registrar);
  g_return_if_fail(GTK_IS_WIDGET(view));
  qv::engine::attachToView(view, "qv-url-launcher-plugin",
                           std::make_unique<qv::engine::UrlLauncherPlugin>(registrar, view));
}

// Runs once for each view that gets the built-in plug-ins; createWindow calls it for every window
// it opens. Each registration function builds its plug-in and attaches it to the view, which then
// owns it.
void qv_engine_register_builtin_plugins(QvPluginRegistry* registry) {
  using Register = void (*)(QvPluginRegistrar*);
  // Pairs the name under which the registry hands out a registrar with the function that uses it.
  // Registration follows the order of this table, and a new built-in plug-in needs a row here.
  const std::pair<const char*, Register> plugins[] = {
      {QV_APP_LINKS_PLUGIN_NAME, qv_app_links_plugin_register_with_registrar},
      {QV_MULTI_WINDOW_PLUGIN_NAME, qv_multi_window_plugin_register_with_registrar},
      {QV_FILE_CHOOSER_PLUGIN_NAME, qv_file_chooser_plugin_register_with_registrar},
      {QV_SECURE_STORAGE_PLUGIN_NAME, qv_secure_storage_plugin_register_with_registrar},
      {QV_URL_LAUNCHER_PLUGIN_NAME, qv_url_launcher_plugin_register_with_registrar},
  };
  for (const auto& [name, registerPlugin] : plugins) {
    QvPluginRegistrar* registrar = qv_plugin_registry_get_registrar_for_plugin(registry, name);
    registerPlugin(registrar);
    // The registrar is needed only during registration: a plug-in's channel holds on to the
    // messenger pair, not to the registrar.
    g_object_unref(registrar);
  }
}
