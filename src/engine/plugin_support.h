#pragma once
// What the plug-ins share: a channel owned by the view and argument helpers.

#include <memory>
#include <string>

#include "engine/engine_internal.h"

namespace qv::engine {

// Keeps obj alive as long as view, under key.
template <typename T>
T* attachToView(GtkWidget* view, const char* key, std::unique_ptr<T> obj) {
  T* raw = obj.release();
  g_object_set_data_full(G_OBJECT(view), key, raw, [](gpointer p) { delete static_cast<T*>(p); });
  return raw;
}


// A plug-in's channel keeps the messenger pair alive for as long as the channel exists.
struct PluginChannel {
  std::shared_ptr<MessengerPair> pair;
  std::unique_ptr<MethodChannel> channel;
  PluginChannel(QvPluginRegistrar* registrar, const char* name)
      : pair(messengerPairOf(qv_plugin_registrar_get_messenger(registrar))),
        channel(std::make_unique<MethodChannel>(pair->host(), name)) {}
};

// A string under key of a map argument; nullptr when missing or not a string.
inline const std::string* stringArgument(const ChannelValue& args, const char* key) {
  const ChannelValue* v = args.find(key);
  return v ? v->getIf<std::string>() : nullptr;
}

inline const std::int64_t* intArgument(const ChannelValue& args, const char* key) {
  const ChannelValue* v = args.find(key);
  return v ? v->getIf<std::int64_t>() : nullptr;
}

inline constexpr const char* kBadArguments = "bad_arguments";

// The top-level window of a widget, or nullptr.
inline GtkWindow* toplevelOf(GtkWidget* widget) {
  if (!widget) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

}  // namespace qv::engine
