/*
 * Hooks five plug-ins into the given registry in a fixed order, passing each one's register
 * function a registrar obtained under that plug-in's own name constant.
 */
#include "launcher/plugin_registrant.h"

#include "engine/plugins.h"

void fl_register_plugins(QvPluginRegistry* registry) {
  // g_autoptr gives up the registrar when the function returns, not right after the register call,
  // so all five are held until the end and then let go in reverse order.
  g_autoptr(QvPluginRegistrar) app_links_registrar =
      qv_plugin_registry_get_registrar_for_plugin(registry, QV_APP_LINKS_PLUGIN_NAME);
  qv_app_links_plugin_register_with_registrar(app_links_registrar);
  g_autoptr(QvPluginRegistrar) multi_window_registrar =
      qv_plugin_registry_get_registrar_for_plugin(registry, QV_MULTI_WINDOW_PLUGIN_NAME);
  qv_multi_window_plugin_register_with_registrar(multi_window_registrar);
  g_autoptr(QvPluginRegistrar) file_chooser_registrar =
      qv_plugin_registry_get_registrar_for_plugin(registry, QV_FILE_CHOOSER_PLUGIN_NAME);
  qv_file_chooser_plugin_register_with_registrar(file_chooser_registrar);
  g_autoptr(QvPluginRegistrar) secure_storage_registrar =
      qv_plugin_registry_get_registrar_for_plugin(registry, QV_SECURE_STORAGE_PLUGIN_NAME);
  qv_secure_storage_plugin_register_with_registrar(secure_storage_registrar);
  // The name constant and the register call must belong to the same plug-in: every registrar has
  // the same type, so the compiler accepts a mixed-up pair.
  g_autoptr(QvPluginRegistrar) url_launcher_registrar =
      qv_plugin_registry_get_registrar_for_plugin(registry, QV_URL_LAUNCHER_PLUGIN_NAME);
  qv_url_launcher_plugin_register_with_registrar(url_launcher_registrar);
}
