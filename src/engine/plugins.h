#pragma once
// The engine's five platform plug-ins. Each registers a method channel (engine/engine.h lists
// them with their methods) on the registrar's messenger and lives as long as the view.

#include "engine/host_api.h"

G_BEGIN_DECLS

// The names under which each plug-in asks the registry for its registrar.
#define QV_APP_LINKS_PLUGIN_NAME "QvAppLinksPlugin"
#define QV_MULTI_WINDOW_PLUGIN_NAME "QvMultiWindowPlugin"
#define QV_FILE_CHOOSER_PLUGIN_NAME "QvFileChooserPlugin"
#define QV_SECURE_STORAGE_PLUGIN_NAME "QvSecureStoragePlugin"
#define QV_URL_LAUNCHER_PLUGIN_NAME "QvUrlLauncherPlugin"

void qv_app_links_plugin_register_with_registrar(QvPluginRegistrar* registrar);
void qv_multi_window_plugin_register_with_registrar(QvPluginRegistrar* registrar);
void qv_file_chooser_plugin_register_with_registrar(QvPluginRegistrar* registrar);
void qv_secure_storage_plugin_register_with_registrar(QvPluginRegistrar* registrar);
void qv_url_launcher_plugin_register_with_registrar(QvPluginRegistrar* registrar);

// All five, in the order above; what the engine does for the windows it opens itself.
void qv_engine_register_builtin_plugins(QvPluginRegistry* registry);

G_END_DECLS
