#pragma once
// What the engine's own files share; not for the launcher or the application.

#include <memory>

#include "engine/engine.h"
#include "engine/host_api.h"

struct _QvValue {
  gint refCount;
  qv::engine::ChannelValue value;
};

namespace qv::engine {

QvValue* wrapValue(ChannelValue value);
std::shared_ptr<MessengerPair> messengerPairOf(QvBinaryMessenger* messenger);
QvBinaryMessenger* newBinaryMessenger();

// The engine instance of one view.
QvEngine* newEngine(QvEngineProject* project, GtkWidget* view, std::int64_t windowId);
AppHost& appHostOf(QvEngine* engine);
// Loads lib/libapp.so and calls its entry; false (with a warning) when it cannot or the entry
// throws.
bool runApplication(QvEngine* engine);

QvPluginRegistrar* newPluginRegistrar(GtkWidget* view, QvBinaryMessenger* messenger);

// Window ids: the first view of the process is 0. The view of an id, or nullptr.
std::int64_t reserveWindowId();
QvEngineView* newEngineViewForWindow(QvEngineProject* project, std::int64_t id);
void registerWindow(std::int64_t id, GtkWidget* view);
void unregisterWindow(std::int64_t id);
GtkWidget* viewOfWindow(std::int64_t id);
std::vector<std::int64_t> windowIds();

}  // namespace qv::engine
