// Incoming application links: those among the entry arguments and those GApplication opens.
#include <algorithm>
#include <deque>

#include "engine/plugin_support.h"
#include "engine/plugins.h"

namespace qv::engine {
namespace {

// Only the scheme decides, and letter case is ignored: "QUORVANE:open" passes, while a plain path
// such as "/tmp/a" has no scheme and fails. Null text is refused too, so callers may pass the
// result of a GLib call unchecked.
bool isAppLink(const char* text) {
  if (!text) return false;
  g_autofree char* scheme = g_uri_parse_scheme(text);
  return scheme && g_ascii_strcasecmp(scheme, "quorvane") == 0;
}

// The channel carries text: bytes of a link that are not UTF-8 arrive as U+FFFD, which no link
// check lets through, so the application refuses the link instead of never hearing of it.
std::string asText(const std::string& link) {
  if (g_utf8_validate(link.data(), static_cast<gssize>(link.size()), nullptr)) return link;
  g_autofree char* valid = g_utf8_make_valid(link.data(), static_cast<gssize>(link.size()));
  return valid;
}

// Links queue in pending_ until the application has them. Those from the entry arguments wait for
// takePendingLinks; those that arrive by the "open" signal are queued and also announced with
// onLink, and leave the queue once that call succeeds.
class AppLinksPlugin {
 public:
  AppLinksPlugin(QvPluginRegistrar* registrar, const std::vector<std::string>& arguments)
      : channel_(registrar, kAppLinksChannel), alive_(std::make_shared<bool>(true)) {
    for (const auto& a : arguments) {
      if (isAppLink(a.c_str())) pending_.push_back(asText(a));
    }
    channel_.channel->setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      if (call.method != "takePendingLinks") return result.notImplemented();
      // The copy is made before the queue is cleared, so each queued link is handed over once and
      // a second call right after gets an empty list.
      ChannelList links(pending_.begin(), pending_.end());
      pending_.clear();
      result.success(ChannelValue(std::move(links)));
    });
    if (GApplication* app = g_application_get_default()) {
      // The plug-in holds its own reference so that the destructor still has a live object to
      // disconnect from.
      app_ = G_APPLICATION(g_object_ref(app));
      openHandler_ = g_signal_connect(app_, "open", G_CALLBACK(onOpen), this);
    }
  }

  ~AppLinksPlugin() {
    *alive_ = false;
    if (app_) {
      // The signal carries a raw pointer to this object, so it must be disconnected before the
      // object goes, and before the reference is dropped.
      g_signal_handler_disconnect(app_, openHandler_);
      g_object_unref(app_);
    }
  }

  void receive(const std::string& link) {
    // Queued before the call, so a link that arrives while the application is not yet listening is
    // still there to be taken.
    pending_.push_back(link);
    // The reply may come after the plug-in is gone. alive_ is declared after channel_ and
    // therefore destroyed before it, so even a reply delivered while the channel is torn down
    // finds the pointer expired.
    std::weak_ptr<bool> alive = alive_;
    channel_.channel->invokeMethod("onLink", ChannelValue(link), [this, alive, link](const MethodResponse& r) {
      if (alive.expired() || !r.isSuccess()) return;  // kept for the next takePendingLinks
      // The link is looked up by value because takePendingLinks may have emptied the queue
      // meanwhile. If the same link is queued twice, each successful reply removes one entry.
      const auto it = std::find(pending_.begin(), pending_.end(), link);
      if (it != pending_.end()) pending_.erase(it);
    });
  }

 private:
  static void onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto* self = static_cast<AppLinksPlugin*>(data);
    for (gint i = 0; i < count; ++i) {
      g_autofree char* uri = g_file_get_uri(files[i]);
      if (isAppLink(uri)) self->receive(asText(uri));
    }
  }

  PluginChannel channel_;
  std::deque<std::string> pending_;
  std::shared_ptr<bool> alive_;
  GApplication* app_ = nullptr;
  gulong openHandler_ = 0;
};

}  // namespace
}  // namespace qv::engine

void qv_app_links_plugin_register_with_registrar(QvPluginRegistrar* registrar) {
  GtkWidget* view = qv_plugin_registrar_get_view(registrar);
  g_return_if_fail(QV_IS_ENGINE_VIEW(view));
  const auto& args = qv::engine::appHostOf(qv_engine_view_get_engine(QV_ENGINE_VIEW(view))).arguments;
  qv::engine::attachToView(view, "qv-app-links-plugin", std::make_unique<qv::engine::AppLinksPlugin>(registrar, args));
}
