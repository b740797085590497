// Multiple windows: a second top-level window with its own view and its own instance of the
// application, and messages between the windows' applications.
#include <set>

#include "engine/plugin_support.h"
#include "engine/plugins.h"

namespace qv::engine {
namespace {

// Windows opened through the channel; only these may be closed through it.
std::set<std::int64_t>& openedWindows() {
  static std::set<std::int64_t> ids;
  return ids;
}

void showWindowCb(GtkWidget* window) { gtk_widget_show(window); }

std::int64_t createWindow(const std::string& bundleDir, const std::string& argumentText) {
  // The id is reserved first because the new application instance learns it from its entry
  // arguments. With id 2 and text "x" they are "multi_window", "2", "x"; the closing null ends the
  // array.
  const std::int64_t id = reserveWindowId();
  const std::string idText = std::to_string(id);
  const char* arguments[] = {"multi_window", idText.c_str(), argumentText.c_str(), nullptr};
  QvEngineProject* project = qv_engine_project_new();
  qv_engine_project_set_entry_point_arguments(project, const_cast<char**>(arguments));
  qv_engine_project_set_bundle_dir(project, bundleDir.c_str());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quorvane");
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 480);
  QvEngineView* view = newEngineViewForWindow(project, id);
  // The project is needed only to build the view, so this function's own reference is dropped
  // here.
  g_object_unref(project);
  const GdkRGBA black{0, 0, 0, 1};
  qv_engine_view_set_background_color(view, &black);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The view is shown at once but the window stays hidden until its first frame, so the user does
  // not see an empty window. The handler is connected before the view is realized, so that it is
  // in place for whatever frame follows.
  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(showWindowCb), window);
  openedWindows().insert(id);
  // Runs whichever way the window is destroyed, through closeWindow or by the user, so the set
  // keeps no ids of dead windows. The id itself travels in the data pointer and needs no
  // allocation.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     openedWindows().erase(GPOINTER_TO_SIZE(data));
                   }),
                   GSIZE_TO_POINTER(static_cast<gsize>(id)));
  // A widget can be realized only inside a top-level window, so this must follow
  // gtk_container_add. It is done by hand because the window is not shown yet, and showing it
  // waits for the first frame.
  gtk_widget_realize(GTK_WIDGET(view));
  // The new view gets the same built-in plug-ins, this one included, so its application can open
  // further windows and send messages back.
  qv_engine_register_builtin_plugins(QV_PLUGIN_REGISTRY(view));
  return id;
}

// One instance serves one view. ownId_ marks the messages it sends, and bundleDir_ makes each
// window it opens run from the same bundle as its own.
class MultiWindowPlugin {
 public:
  MultiWindowPlugin(QvPluginRegistrar* registrar, std::int64_t ownId, std::string bundleDir)
      : channel_(registrar, kMultiWindowChannel), ownId_(ownId), bundleDir_(std::move(bundleDir)) {
    channel_.channel->setMethodCallHandler(
        [this](const MethodCall& call, MethodResult result) { handle(call, std::move(result)); });
  }

 private:
  void handle(const MethodCall& call, MethodResult result) {
    if (call.method == "createWindow") {
      std::string text;
      // No arguments at all means an empty text. A value that is given but holds no string under
      // "arguments" is an error, so a mistyped call does not open a window.
      if (!call.arguments.isNull()) {
        const std::string* given = stringArgument(call.arguments, "arguments");
        if (!given) return result.error(kBadArguments, "createWindow needs {\"arguments\": string}");
        text = *given;
      }
      return result.success(ChannelValue(createWindow(bundleDir_, text)));
    }
    if (call.method == "closeWindow") {
      const std::int64_t* id = intArgument(call.arguments, "windowId");
      if (!id) return result.error(kBadArguments, "closeWindow needs {\"windowId\": int}");
      GtkWidget* view = viewOfWindow(*id);
      // An unknown id and a window that was not opened through the channel both give false rather
      // than an error. A second closeWindow for the same id therefore answers false as well.
      if (!view || !openedWindows().count(*id)) return result.success(ChannelValue(false));
      // Destroying the window emits "destroy", whose handler takes the id out of openedWindows;
      // nothing needs erasing here.
      if (GtkWindow* top = toplevelOf(view)) gtk_widget_destroy(GTK_WIDGET(top));
      return result.success(ChannelValue(true));
    }
    if (call.method == "windowIds") {
      ChannelList ids;
      for (std::int64_t id : qv::engine::windowIds()) ids.emplace_back(id);
      return result.success(ChannelValue(std::move(ids)));
    }
    if (call.method == "sendMessage") {
      const std::int64_t* id = intArgument(call.arguments, "windowId");
      const std::string* method = stringArgument(call.arguments, "method");
      if (!id || !method) return result.error(kBadArguments, "sendMessage needs windowId and method");
      GtkWidget* target = viewOfWindow(*id);
      // The type check is also false for null, so it covers an id without a view.
      if (!QV_IS_ENGINE_VIEW(target)) return result.error("no_such_window", "no window " + std::to_string(*id));
      const ChannelValue* args = call.arguments.find("arguments");
      // The receiver gets one map holding the sender's id, the method name and the arguments, with
      // null where the sender gave none. The id lets it answer with a sendMessage of its own.
      ChannelMap message{{ChannelValue("fromWindowId"), ChannelValue(ownId_)},
                         {ChannelValue("method"), ChannelValue(*method)},
                         {ChannelValue("arguments"), args ? *args : ChannelValue()}};
      // This is the messenger of the target window's engine, not the one behind channel_, so the
      // call arrives in the other application.
      auto pair = messengerPairOf(qv_engine_get_binary_messenger(qv_engine_view_get_engine(QV_ENGINE_VIEW(target))));
      MethodChannel(pair->host(), kWindowEventsChannel)
          .invokeMethod("onWindowMessage", ChannelValue(std::move(message)),
                        [result](const MethodResponse& response) mutable { result.respond(response); });
      return;
    }
    result.notImplemented();
  }

  PluginChannel channel_;
  std::int64_t ownId_;
  std::string bundleDir_;
};

}  // namespace
}  // namespace qv::engine

// The window id and bundle directory come from the host of the view's engine. The constructor
// takes both by value, so the plug-in keeps its own copies.
void qv_multi_window_plugin_register_with_registrar(QvPluginRegistrar* registrar) {
  GtkWidget* view = qv_plugin_registrar_get_view(registrar);
  g_return_if_fail(QV_IS_ENGINE_VIEW(view));
  const auto& host = qv::engine::appHostOf(qv_engine_view_get_engine(QV_ENGINE_VIEW(view)));
  qv::engine::attachToView(view, "qv-multi-window-plugin",
                           std::make_unique<qv::engine::MultiWindowPlugin>(registrar, host.windowId, host.bundleDir));
}
